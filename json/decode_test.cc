/*
 * Runs JSON bodies through decode<R>() with schemas declared here and checks the filled record,
 * the success flag or the error text. A field table names members of a plain record, a Schema
 * spans that table, and decode<R>() starts from a fresh record, so no case sees values left by
 * another. The table-driven tests stream the input into the failure message to tell which case
 * failed. toValidUtf8() is also tested alone, because decoded texts and map keys pass through it.
 */
#include "json/decode.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlo::json {
namespace {

struct Sample {
  std::int64_t Num = 0;
  std::string Text;
  std::vector<std::string> Texts;
};

constexpr Field kSampleFields[] = {
    field<&Sample::Num>("num"),
    field<&Sample::Text>("text"),
    field<&Sample::Texts>("texts"),
};
// The schema holds only a span over the field table, so the table needs static storage and must
// outlive every decode that uses it.
constexpr Schema kSample{kSampleFields};

const std::string kFFFD = "\xEF\xBF\xBD";

// An ill-formed sequence gives one U+FFFD for each byte, not one for the whole: ED A0 80 gives
// three. Literals such as "a\xFF" "b" are split because a hex escape takes in every hex digit
// after it, and b is one.
TEST(ToValidUtf8, ReplacesEachInvalidByte) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + kFFFD + "b"},
      {"\xE2\x82", kFFFD + kFFFD},  // truncated sequence
      {"\xE2\x82"
       "A",
       kFFFD + kFFFD + "A"},                                // resynchronises on the next byte
      {"\xC0\xAF", kFFFD + kFFFD},                          // overlong
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},              // encoded surrogate
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\x80"
       "\xC3\xA9",
       kFFFD + "\xC3\xA9"},  // stray continuation
  };
  for (const auto& c : cases) EXPECT_EQ(toValidUtf8(c.in), c.want) << c.in;
}

TEST(Decode, Texts) {
  const struct {
    std::string body, want;
  } cases[] = {
      {R"({"text":"a\"\\\/\b\f\n\r\t\u00e9"})", "a\"\\/\b\f\n\r\t\xC3\xA9"},
      {R"({"text":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"text":"\ud800"})", kFFFD},
      {R"({"text":"\uDBFFx"})", kFFFD + "x"},
      {R"({"text":"\ud800\u0041"})", kFFFD + "A"},
      {R"({"text":"\ud800\ud800\udc00"})", kFFFD + "\xF0\x90\x80\x80"},
      {R"({"text":"\udc00"})", kFFFD},
      {R"({"text":"\\ud800"})", "\\ud800"},  // an escaped backslash, not an escape
      {R"({"text":"\u0000"})", std::string(1, '\0')},
      {"{\"text\":\"a\xFF\xC3\"}", "a" + kFFFD + kFFFD},
      {R"({"text":"12e400 \"1e400\""})", "12e400 \"1e400\""},  // numbers in texts stay
  };
  for (const auto& c : cases) {
    auto got = decode<Sample>(c.body, kSample);
    ASSERT_TRUE(got.ok()) << c.body << ": " << got.error();
    EXPECT_EQ(got->Text, c.want) << c.body;
  }
}

// Bodies with a zero byte pass their length, since a std::string built from a bare literal would
// end at that byte. In "{}\0" the parser stops at offset 2 of 3, and the check for trailing data
// then refuses the zero byte.
TEST(Decode, DocumentShape) {
  const struct {
    std::string body;
    bool ok;
  } cases[] = {
      {"", false},
      {" \t\r\n", false},
      {" null\n", true},
      {"{}", true},
      {" {\"num\":1}\r\n ", true},
      {"{} x", false},
      {"{}{}", false},
      {"{},", false},
      {std::string("{}\0", 3), false},
      {std::string("{\"text\":\"a\0\"}", 13), false},
      {"[]", false},
      {"1", false},
      {"\"x\"", false},
      {"true", false},
      {"nul", false},
      {"{", false},
      {"{\"num\":1,}", false},
      {"{'num':1}", false},
      {"{\"num\":01}", false},
      {"{\"num\":+1}", false},
      {"{\"x\":1.}", false},
      {"{\"x\":-}", false},
      {"{\"x\":1e}", false},
      {"{\"x\":NaN}", false},
      {"{\"x\":\"\\u12G4\"}", false},
      {"{\"x\":\"\\x\"}", false},
      {"{\"x\":\"a\tb\"}", false},  // raw control character
      {"{/**/}", false},
      // Valid numbers that no integer holds are skipped under unknown keys.
      {"{\"x\":1e400,\"y\":-2.5E-400,\"z\":[1" + std::string(400, '0') + "]}", true},
      {"{\"x\":1" + std::string(400, '0') + ".5}", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode<Sample>(c.body, kSample).ok(), c.ok) << c.body;
  }
}

// A marked key tells a missing value from a zero one.
struct Marked {
  std::int64_t Num = 0;
  // Set through the second template argument of field<>(), and stays false when the key is missing
  // or null.
  bool HasNum = false;
  std::vector<std::string> Texts;
  bool HasTexts = false;
};

constexpr Field kMarkedFields[] = {
    field<&Marked::Num, &Marked::HasNum>("num"),
    field<&Marked::Texts, &Marked::HasTexts>("texts"),
};
constexpr Schema kMarked{kMarkedFields};

// A zero or an empty list still counts as a value. The num inside x must not mark the record,
// because keys within a skipped value are never looked up.
TEST(Decode, MarksKeysThatCame) {
  const struct {
    std::string body;
    bool num, texts;
  } cases[] = {
      {"null", false, false},
      {"{}", false, false},
      {R"({"num":null,"texts":null})", false, false},
      {R"({"NUM":0,"texts":[]})", true, true},
      {R"({"x":{"num":1},"texts":["a"]})", false, true},
  };
  for (const auto& c : cases) {
    auto decoded = decode<Marked>(c.body, kMarked);
    ASSERT_TRUE(decoded.ok()) << c.body;
    EXPECT_EQ(decoded->HasNum, c.num) << c.body;
    EXPECT_EQ(decoded->HasTexts, c.texts) << c.body;
  }
}

struct WithMap {
  TextMap Map;
  // Comes after the map in the body, to show that closing the map returns to the outer record's
  // fields.
  std::int64_t After = 0;
};
constexpr Field kWithMapFields[] = {
    field<&WithMap::Map>("map"),
    field<&WithMap::After>("after"),
};
constexpr Schema kWithMap{kWithMapFields};

// A text map keeps its keys exactly, in order; null values are left out.
TEST(Decode, TextMaps) {
  auto m = decode<WithMap>(R"({"map":{"/files/a b":"1","A":"2","x":null,"\u00e9":"3"},"after":7})",
                           kWithMap);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->Map, (TextMap{{"/files/a b", "1"}, {"A", "2"}, {"\xC3\xA9", "3"}}));
  EXPECT_EQ(m->After, 7);
  EXPECT_TRUE(decode<WithMap>(R"({"map":null})", kWithMap)->Map.empty());
  // The first three fail on a value inside the map, the last two on the map member itself, which
  // takes only an object or null.
  for (const char* bad : {R"({"map":{"a":1}})", R"({"map":{"a":{}}})", R"({"map":{"a":[]}})",
                          R"({"map":["a"]})", R"({"map":"a"})"}) {
    EXPECT_FALSE(decode<WithMap>(bad, kWithMap)) << bad;
  }
}

TEST(Decode, NestingIsBounded) {
  // 512 levels in all are skipped under an unknown key; one more fails, as
  // does hostile nesting of any depth, before it costs memory per level.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The outer object is level 1, so 511 arrays make exactly 512. Reading num afterwards shows that
  // the skip ended at the right bracket.
  auto got = decode<Sample>("{\"x\":" + nested(511) + ",\"num\":7}", kSample);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->Num, 7);

  std::string objects;
  for (int i = 0; i < 511; ++i) objects += "{\"a\":";
  EXPECT_TRUE(
      decode<Sample>("{\"x\":" + objects + "1" + std::string(511, '}') + "}", kSample).ok());
  // Brackets inside texts do not count.
  EXPECT_TRUE(decode<Sample>("{\"text\":\"" + std::string(1000, '[') + "\"}", kSample).ok());

  auto deep = decode<Sample>("{\"x\":" + nested(512) + "}", kSample);
  ASSERT_FALSE(deep.ok());
  // The prefix before the arrays takes offsets 0 to 4, so the 512th bracket, which opens level
  // 513, is at 5 + 511 = 516.
  EXPECT_EQ(deep.error(), "invalid JSON: offset 516: nested deeper than 512");
  EXPECT_FALSE(decode<Sample>(std::string(1 << 20, '['), kSample).ok());
}

TEST(Decode, ListsAreBounded) {
  auto texts = [](std::size_t n) {
    std::string body = "{\"texts\":[";
    // A null element becomes an empty text and counts towards the length.
    for (std::size_t i = 0; i < n; i++) body += i ? ",null" : "null";
    return body + "]}";
  };
  auto full = decode<Sample>(texts(kMaxListLength), kSample);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->Texts.size(), kMaxListLength);
  auto over = decode<Sample>(texts(kMaxListLength + 1), kSample);
  ASSERT_FALSE(over.ok());
  // The JSON itself is well formed and the decoder stops the parse, hence "invalid reply" rather
  // than "invalid JSON".
  EXPECT_EQ(over.error(), "invalid reply: more than 100000 elements in \"texts\"");
  // Lists under unknown keys are skipped, not held, and may be longer.
  EXPECT_TRUE(decode<Sample>("{\"x\":" + texts(kMaxListLength + 1) + "}", kSample).ok());
}

}  // namespace
}  // namespace ravlo::json
