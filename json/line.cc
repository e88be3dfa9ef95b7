#include "json/line.h"

#include <cmath>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/utf8.h"

namespace ravlo::json {

struct ObjectLine::Writer {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> out{buffer};
  int open = 0;  // objects begun and not yet ended

  // Texts of any bytes as JSON strings: the writer escapes quotes,
  // backslashes and control characters; what isn't UTF-8 is replaced first.
  void string(std::string_view text) {
    const std::string valid = toValidUtf8(text);
    out.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
  }
};

ObjectLine::ObjectLine() : writer_(std::make_unique<Writer>()) {
  writer_->out.SetMaxDecimalPlaces(3);
  writer_->out.StartObject();
  writer_->open = 1;
}

ObjectLine::~ObjectLine() = default;

ObjectLine& ObjectLine::text(std::string_view key, std::string_view value) {
  writer_->string(key);
  writer_->string(value);
  return *this;
}

ObjectLine& ObjectLine::integer(std::string_view key, std::int64_t value) {
  writer_->string(key);
  writer_->out.Int64(value);
  return *this;
}

ObjectLine& ObjectLine::boolean(std::string_view key, bool value) {
  writer_->string(key);
  writer_->out.Bool(value);
  return *this;
}

ObjectLine& ObjectLine::real(std::string_view key, double value) {
  writer_->string(key);
  // JSON has no NaN or infinity; the writer would leave the value out.
  if (std::isfinite(value)) {
    writer_->out.Double(value);
  } else {
    writer_->out.Null();
  }
  return *this;
}

ObjectLine& ObjectLine::open(std::string_view key) {
  writer_->string(key);
  writer_->out.StartObject();
  writer_->open++;
  return *this;
}

ObjectLine& ObjectLine::close() {
  if (writer_->open > 1) {
    writer_->out.EndObject();
    writer_->open--;
  }
  return *this;
}

std::string ObjectLine::line() {
  while (writer_->open > 0) {
    writer_->out.EndObject();
    writer_->open--;
  }
  std::string out(writer_->buffer.GetString(), writer_->buffer.GetSize());
  out += '\n';
  return out;
}

}  // namespace ravlo::json
