#include "json/decode.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <charconv>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"

namespace ravlo::json {
namespace {

// Replies nest a few levels; deeper nesting is refused before parsing.
constexpr std::size_t kMaxDepth = 512;

// The value of the four hexadecimal digits at AT in S, or -1.
int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hexDigitValue(s[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Copies the \u escape at AT in BODY to OUT, a lone surrogate as \ufffd, and
// returns the number of bytes consumed.
std::size_t copyUnicodeEscape(std::string_view body, std::size_t at, std::string& out) {
  const int unit = hex4(body, at + 2);
  if (unit < 0) {
    out += "\\u";  // malformed: left for the parser to report
    return 2;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF && body.substr(at + 6, 2) == "\\u") {
    const int low = hex4(body, at + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      out += body.substr(at, 12);
      return 12;
    }
  }
  if (unit >= 0xD800 && unit <= 0xDFFF) {
    out += "\\ufffd";
  } else {
    out += body.substr(at, 6);
  }
  return 6;
}

// True when TOKEN is a valid JSON number that no signed 64-bit integer can
// hold: it has a fraction or an exponent, or more than 19 digits.
bool isNonInteger(std::string_view token) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < token.size() && isDigitASCII(token[i])) ++i;
    return i - start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  const std::size_t intDigits = digits();
  if (intDigits == 0 || (intDigits > 1 && token[i - intDigits] == '0')) return false;
  bool integral = intDigits <= 19;
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (digits() == 0) return false;
    integral = false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (digits() == 0) return false;
    integral = false;
  }
  return i == token.size() && !integral;
}

bool isNumberChar(char c) {
  return isDigitASCII(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// BODY made ready for the parser in OUT, without changing what it means to us:
// - a lone surrogate escape, which the parser would refuse, becomes \ufffd;
// - a number no integer field can take becomes 0.5: its value is never
//   used, and the parser refuses some valid numbers (such as 1e400) that
//   must still be skipped under an unknown key.
// Everything else is copied, malformed input included, for the parser to
// judge. Fails on nesting deeper than kMaxDepth, which would otherwise cost
// the parser memory for every level.
Status prepare(std::string_view body, std::string& out) {
  out.reserve(body.size());
  bool inString = false;
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (!inString && (c == '[' || c == '{') && ++depth > kMaxDepth) {
      return fail("invalid JSON", format("offset %d: nested deeper than %d", i, kMaxDepth));
    }
    if (!inString && (c == ']' || c == '}') && depth > 0) --depth;
    if (inString && c == '\\' && i + 1 < body.size()) {
      if (body[i + 1] == 'u') {
        i += copyUnicodeEscape(body, i, out);
      } else {
        out += body.substr(i, 2);
        i += 2;
      }
    } else if (!inString && (c == '-' || isDigitASCII(c))) {
      std::size_t end = i;
      while (end < body.size() && isNumberChar(body[end])) ++end;
      const std::string_view token = body.substr(i, end - i);
      out += isNonInteger(token) ? "0.5" : token;
      i = end;
    } else {
      if (c == '"') inString = !inString;
      out += c;
      ++i;
    }
  }
  return Ok{};
}

const Field* findField(const Schema& schema, std::string_view key) {
  for (const Field& field : schema.fields) {
    if (equalFoldASCII(key, field.key)) return &field;
  }
  return nullptr;
}

// The kinds of JSON value, in the order of kTokenNames.
enum class Token { kNull, kBool, kNumber, kString, kObject, kArray };

constexpr std::string_view kTokenNames[] = {"null",   "boolean", "number",
                                            "string", "object",  "array"};

std::string_view tokenName(Token token) {
  return kTokenNames[static_cast<std::size_t>(token)];
}

// Receives the parser's events (the event methods carry the parser's names)
// and fills the record. Containers being filled are kept on a stack of
// frames; a skipped value only keeps a depth count.
class Decoder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Decoder> {
 public:
  Decoder(const Schema& schema, void* record) : schema_(schema), record_(record) {}

  bool Null() { return scalar(Token::kNull, {}); }
  bool Bool(bool) { return scalar(Token::kBool, {}); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return scalar(Token::kNumber, {text, length});
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return scalar(Token::kString, {text, length});
  }
  bool StartObject() { return open(Token::kObject); }
  bool StartArray() { return open(Token::kArray); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    Frame& frame = frames_.back();
    if (frame.map) {
      frame.key = toValidUtf8({text, length});
    } else {
      frame.pending = findField(*frame.schema, {text, length});
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  const std::string& error() const { return error_; }

 private:
  // A record or a list being filled.
  struct Frame {
    const Schema* schema = nullptr;  // a record: its fields
    const Field* list = nullptr;     // a list: its field
    void* target = nullptr;
    const Field* pending = nullptr;  // a record: the field of the next value, or none
    std::size_t length = 0;          // a list: the elements in it so far
    bool map = false;                // a text map (its field in list)
    std::string key{};               // a text map: the key of the next value
  };

  // Counts one more element of the list FRAME; fails past kMaxListLength.
  bool grow(Frame& frame) {
    if (++frame.length <= kMaxListLength) return true;
    error_ = format("more than %d elements in %q", kMaxListLength, frame.list->key);
    return false;
  }

  static void markSeen(const Field& field, void* record) {
    if (field.seen != nullptr) *static_cast<bool*>(field.seen(record)) = true;
  }

  bool mismatch(Token token, std::string_view key) {
    error_ = format("cannot put a %s into %q", tokenName(token), key);
    return false;
  }

  bool scalar(Token token, std::string_view text) {
    if (skipDepth_ > 0) return true;
    if (frames_.empty()) {
      if (token == Token::kNull) return true;
      error_ = format("a %s at the top level", tokenName(token));
      return false;
    }
    Frame& frame = frames_.back();
    if (frame.map) {
      if (token == Token::kNull) return true;
      if (token != Token::kString) return mismatch(token, frame.list->key);
      if (!grow(frame)) return false;
      static_cast<TextMap*>(frame.target)->emplace_back(frame.key, toValidUtf8(text));
      return true;
    }
    if (frame.list) return grow(frame) && element(*frame.list, frame.target, token, text);
    if (!frame.pending) return true;
    const Field& field = *frame.pending;
    void* member = field.member(frame.target);
    if (token != Token::kNull) markSeen(field, frame.target);
    if (token == Token::kNull) {
      if (field.kind == Kind::kTextList) static_cast<std::vector<std::string>*>(member)->clear();
      if (field.kind == Kind::kRecordList) field.clear(member);
      if (field.kind == Kind::kTextMap) static_cast<TextMap*>(member)->clear();
      return true;
    }
    if (field.kind == Kind::kInt && token == Token::kNumber) {
      auto* value = static_cast<std::int64_t*>(member);
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
      if (ec == std::errc() && end == text.data() + text.size()) return true;
      error_ = format("%s is not a 64-bit integer for %q", text, field.key);
      return false;
    }
    if (field.kind == Kind::kText && token == Token::kString) {
      *static_cast<std::string*>(member) = toValidUtf8(text);
      return true;
    }
    return mismatch(token, field.key);
  }

  // Adds a scalar element to LIST, the member of FIELD.
  bool element(const Field& field, void* list, Token token, std::string_view text) {
    if (field.kind == Kind::kTextList && (token == Token::kString || token == Token::kNull)) {
      static_cast<std::vector<std::string>*>(list)->push_back(toValidUtf8(text));
      return true;
    }
    if (field.kind == Kind::kRecordList && token == Token::kNull) {
      field.append(list);
      return true;
    }
    return mismatch(token, field.key);
  }

  bool open(Token token) {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    if (frames_.empty()) {
      if (token != Token::kObject) {
        error_ = "an array at the top level";
        return false;
      }
      frames_.push_back({.schema = &schema_, .target = record_});
      return true;
    }
    Frame& frame = frames_.back();
    if (frame.map) return mismatch(token, frame.list->key);
    if (frame.list) {
      if (!grow(frame)) return false;
      const Field& field = *frame.list;
      if (field.kind != Kind::kRecordList || token != Token::kObject)
        return mismatch(token, field.key);
      frames_.push_back({.schema = field.nested, .target = field.append(frame.target)});
      return true;
    }
    if (!frame.pending) {
      skipDepth_ = 1;
      return true;
    }
    const Field& field = *frame.pending;
    void* member = field.member(frame.target);
    markSeen(field, frame.target);
    if (token == Token::kObject && field.kind == Kind::kRecord) {
      // A repeated key's object merges into the record filled so far.
      frames_.push_back({.schema = field.nested, .target = member});
    } else if (token == Token::kObject && field.kind == Kind::kTextMap) {
      static_cast<TextMap*>(member)->clear();
      frames_.push_back({.list = &field, .target = member, .map = true});
    } else if (token == Token::kArray && field.kind == Kind::kTextList) {
      static_cast<std::vector<std::string>*>(member)->clear();
      frames_.push_back({.list = &field, .target = member});
    } else if (token == Token::kArray && field.kind == Kind::kRecordList) {
      field.clear(member);
      frames_.push_back({.list = &field, .target = member});
    } else {
      return mismatch(token, field.key);
    }
    return true;
  }

  bool close() {
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  const Schema& schema_;
  void* record_;
  std::vector<Frame> frames_;
  std::size_t skipDepth_ = 0;  // open containers of a value being skipped
  std::string error_;
};

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

Status decodeInto(std::string_view body, const Schema& schema, void* record) {
  std::string input;
  if (Status ok = prepare(body, input); !ok) return ok;
  // Parsed in place: texts are unescaped inside INPUT rather than copied.
  rapidjson::InsituStringStream stream(input.data());
  Decoder decoder(schema, record);
  rapidjson::Reader reader;
  // Iterative parsing keeps nesting off the call stack. The parser stops
  // after the value, and what follows it is checked here: it sees a zero
  // byte as the end of the input and would otherwise accept "{}\0x".
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag |
                              rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseStopWhenDoneFlag;
  const rapidjson::ParseResult parsed = reader.Parse<kFlags>(stream, decoder);
  if (parsed.IsError()) {
    if (parsed.Code() == rapidjson::kParseErrorTermination)
      return fail("invalid reply", decoder.error());
    return fail("invalid JSON", format("offset %d: %s", parsed.Offset(),
                                       rapidjson::GetParseError_En(parsed.Code())));
  }
  std::size_t end = stream.Tell();
  while (end < input.size() && isWhiteSpace(input[end])) ++end;
  if (end != input.size())
    return fail("invalid JSON", format("offset %d: data after the value", end));
  return Ok{};
}

}  // namespace ravlo::json
