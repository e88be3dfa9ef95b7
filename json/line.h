// JSON lines: one object per line, for output that programs read. Texts are
// written as valid JSON strings (RFC 8259) whatever bytes they hold: invalid
// UTF-8 becomes U+FFFD, control characters are escaped, so a line never
// breaks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ravlo::json {

// Builds one object, fields in the order they are added; nested objects
// are opened and closed around their fields.
class ObjectLine {
 public:
  ObjectLine();
  ~ObjectLine();
  ObjectLine(const ObjectLine&) = delete;
  ObjectLine& operator=(const ObjectLine&) = delete;

  ObjectLine& text(std::string_view key, std::string_view value);
  ObjectLine& integer(std::string_view key, std::int64_t value);
  ObjectLine& boolean(std::string_view key, bool value);
  // With at most three decimal places (cut, not rounded); null when not
  // finite.
  ObjectLine& real(std::string_view key, double value);
  // The fields that follow, up to the matching close(), form the object at KEY.
  ObjectLine& open(std::string_view key);
  ObjectLine& close();

  // The object as one line, "\n" included; closes what is still open and
  // completes the object.
  std::string line();

 private:
  struct Writer;
  std::unique_ptr<Writer> writer_;
};

}  // namespace ravlo::json
