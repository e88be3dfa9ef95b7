#include "server/names.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlo::server {
namespace {

TEST(NamesTest, ValidNames) {
  const std::string longest(255, 'a');
  for (std::string name : {"a.png", "报告.pdf", ".profile", "a b (1).png", "a\"b'c", "...",
                           ".upload", "x.upload-1", "é", longest.c_str()}) {
    EXPECT_TRUE(isValidName(name)) << name;
  }
}

TEST(NamesTest, InvalidNames) {
  const std::string tooLong(256, 'a');
  const std::string withNul("a\0b", 3);
  for (std::string name :
       {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("/"),
        std::string("a\\b"), withNul, std::string("a\nb"), std::string("\t"), std::string("a\x7f"),
        std::string("a\xc2\x85"), std::string("\xff.png"), std::string("\xc0\xae"),
        std::string("\xe6\x8a"), std::string(".upload-abc123"), tooLong}) {
    EXPECT_FALSE(isValidName(name)) << name;
  }
}

TEST(NamesTest, NewNamesHoldNoFormatCharacters) {
  // Stored under these names before, such files stay valid; new ones are
  // refused: bidirectional controls, zero-width and other Cf characters.
  for (std::string name : {"rlo\u202etxt.exe", "a\u202ab", "\u2066x\u2069", "a\u200bb", "a\u200db",
                           "\ufeffa", "a\u00adb", "a\u061cb", "a\U000E0001"}) {
    EXPECT_TRUE(isValidName(name)) << name;
    EXPECT_FALSE(isValidNewName(name)) << name;
  }
  for (std::string name : {"a.png", "报告.pdf", "é", "e\u0301", "\u2028"}) {
    EXPECT_TRUE(isValidNewName(name)) << name;
  }
  EXPECT_FALSE(isValidNewName("a\nb"));
}

TEST(NamesTest, NumberedName) {
  struct Case {
    std::string name;
    int n;
    std::string want;
  } cases[] = {
      {"a.png", 1, "a (1).png"},
      {"a.png", 12, "a (12).png"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"README", 1, "README (1)"},
      {".profile", 1, ".profile (1)"},
      {"a.", 1, "a (1)."},
  };
  for (const auto& c : cases) EXPECT_EQ(numberedName(c.name, c.n), c.want) << c.name;
}

TEST(NamesTest, NumberedNameStaysWithinLimitAtCharacterBoundary) {
  std::string stem;  // 83 three-byte characters
  for (int i = 0; i < 83; i++) stem += "文";
  std::string name = stem + "a.png";  // 249 + 1 + 4 = 254 bytes
  std::string got = numberedName(name, 1);
  EXPECT_LE(got.size(), kMaxNameBytes);
  EXPECT_TRUE(isValidName(got)) << got;
  EXPECT_TRUE(got.ends_with(" (1).png")) << got;

  std::string noExt = "a" + stem + "文";  // 253 bytes; byte 251 is inside the last character
  got = numberedName(noExt, 1);
  EXPECT_EQ(got, "a" + stem + " (1)");

  std::string hugeExt = "a." + std::string(252, 'x');
  got = numberedName(hugeExt, 1);
  EXPECT_EQ(got.size(), kMaxNameBytes);
  EXPECT_TRUE(got.ends_with(" (1)")) << got;
}

TEST(NamesTest, EscapePathElement) {
  EXPECT_EQ(escapePathElement("a-b_c.~9Z"), "a-b_c.~9Z");
  EXPECT_EQ(escapePathElement("a b (1).png"), "a%20b%20%281%29.png");
  EXPECT_EQ(escapePathElement("报告.pdf"), "%E6%8A%A5%E5%91%8A.pdf");
  EXPECT_EQ(escapePathElement("%/?#+&\""), "%25%2F%3F%23%2B%26%22");
}

TEST(NamesTest, SanitizeUtf8) {
  EXPECT_EQ(toValidUtf8("报告 ok"), "报告 ok");
  EXPECT_EQ(toValidUtf8("a\xff"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(toValidUtf8("\xe6\x8a"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ravlo::server
