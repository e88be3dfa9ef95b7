#include "json/line.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

namespace ravlo::json {
namespace {

// LINE parsed as one JSON document by an independent reader, which also
// checks that every string is valid UTF-8.
rapidjson::Document parsed(const std::string& line) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size() - 1);
  EXPECT_FALSE(doc.HasParseError()) << line;
  return doc;
}

TEST(ObjectLine, FieldsInOrderOnOneLine) {
  ObjectLine o;
  o.text("item", "photos/a.png").boolean("ok", true).integer("bytes", 123);
  o.open("summary").integer("failed", -1).real("seconds", 1.25).close();
  o.real("nan", 0.0 / 0.0);
  EXPECT_EQ(o.line(), R"({"item":"photos/a.png","ok":true,"bytes":123,"summary":{"failed":-1,)"
                      R"("seconds":1.25},"nan":null})"
                      "\n");
  // Objects left open are closed.
  ObjectLine nested;
  nested.open("a").open("b").integer("c", 1);
  EXPECT_EQ(nested.line(), "{\"a\":{\"b\":{\"c\":1}}}\n");
}

TEST(ObjectLine, AnyBytesMakeAValidStringThatKeepsItsText) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"引号\"和\\反斜杠", "引号\"和\\反斜杠"},
      {std::string("a\nb\r\t\x01\x1f\x7f", 9) + '\0' + "z",
       std::string("a\nb\r\t\x01\x1f\x7f", 9) + '\0' + "z"},
      // Invalid UTF-8: each stray byte becomes U+FFFD.
      {"bad\xff\xc3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
      {"\xe6\x96", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a cut character
      {"\u2028\U0001F600", "\u2028\U0001F600"},
  };
  for (const auto& c : cases) {
    ObjectLine o;
    o.text(c.in, c.in);
    const std::string line = o.line();
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    const rapidjson::Document doc = parsed(line);
    ASSERT_TRUE(doc.IsObject());
    ASSERT_EQ(doc.MemberCount(), 1u);
    const auto& m = *doc.MemberBegin();
    EXPECT_EQ(std::string(m.name.GetString(), m.name.GetStringLength()), c.want);
    EXPECT_EQ(std::string(m.value.GetString(), m.value.GetStringLength()), c.want);
  }
}

}  // namespace
}  // namespace ravlo::json
