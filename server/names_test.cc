/*
 * Checks the name rules, numbering and escaping, along with the UTF-8 repair from the base
 * library. Most tests run a table of inputs and expected results through one function; the
 * length-limit test builds its names by hand so that the cut falls at chosen bytes.
 */
#include "server/names.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlo::server {
namespace {

// Whether a name is valid for a stored file, and for a new one: names
// stored before with format characters (bidirectional controls, zero-width
// and other Cf characters) stay valid, new ones are refused.
TEST(NamesTest, ValidNames) {
  struct Case {
    std::string name;
    bool valid, validNew;
  } cases[] = {
      {"a.png", true, true},
      {"报告.pdf", true, true},
      {".profile", true, true},
      {"a b (1).png", true, true},
      {"a\"b'c", true, true},
      {"...", true, true},
      {".upload", true, true},
      {"x.upload-1", true, true},
      {"é", true, true},
      {"e\u0301", true, true},
      {"\u2028", true, true},
      {std::string(255, 'a'), true, true},
      {"rlo\u202etxt.exe", true, false},
      {"a\u202ab", true, false},
      {"\u2066x\u2069", true, false},
      {"a\u200bb", true, false},
      {"a\u200db", true, false},
      {"\ufeffa", true, false},
      {"a\u00adb", true, false},
      {"a\u061cb", true, false},
      {"a\U000E0001", true, false},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"a/b", false, false},
      {"/", false, false},
      {"a\\b", false, false},
      {std::string("a\0b", 3), false, false},
      {"a\nb", false, false},
      {"\t", false, false},
      {"a\x7f", false, false},
      {"a\xc2\x85", false, false},
      {"\xff.png", false, false},
      {"\xc0\xae", false, false},
      {"\xe6\x8a", false, false},
      {".upload-abc123", false, false},
      {std::string(256, 'a'), false, false},
  };
  for (const auto& c : cases) {
    // Printed through PrintToString because some names hold control characters or broken UTF-8.
    EXPECT_EQ(isValidName(c.name), c.valid) << testing::PrintToString(c.name);
    EXPECT_EQ(isValidNewName(c.name), c.validNew) << testing::PrintToString(c.name);
  }
}

// Only the last dot starts an extension, so "archive.tar.gz" is numbered before ".gz", and a lone
// trailing dot counts as an extension of one byte.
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
  // The suffix and ".png" take 8 bytes, leaving 247 for the stem; byte 247 is inside a character,
  // so the cut moves back to 246 and the result has 254 bytes.
  std::string got = numberedName(name, 1);
  EXPECT_LE(got.size(), kMaxNameBytes);
  EXPECT_TRUE(isValidName(got)) << got;
  EXPECT_TRUE(got.ends_with(" (1).png")) << got;

  std::string noExt = "a" + stem + "文";  // 253 bytes; byte 251 is inside the last character
  got = numberedName(noExt, 1);
  // The suffix leaves 251 bytes, and the cut steps back to 250, dropping the last character whole.
  EXPECT_EQ(got, "a" + stem + " (1)");

  // The extension is 253 bytes with its dot; with the 4-byte suffix it passes 255, so the whole
  // name is cut to 251 bytes and the number goes last.
  std::string hugeExt = "a." + std::string(252, 'x');
  got = numberedName(hugeExt, 1);
  EXPECT_EQ(got.size(), kMaxNameBytes);
  EXPECT_TRUE(got.ends_with(" (1)")) << got;
}

TEST(NamesTest, EscapePathElement) {
  struct Case {
    std::string name, escaped;
  } cases[] = {
      {"a-b_c.~9Z", "a-b_c.~9Z"},
      {"a b (1).png", "a%20b%20%281%29.png"},
      {"报告.pdf", "%E6%8A%A5%E5%91%8A.pdf"},
      {"%/?#+&\"", "%25%2F%3F%23%2B%26%22"},
  };
  // Multi-byte characters are escaped byte by byte, which is why one Chinese character gives three
  // "%XX" groups.
  for (const auto& c : cases) EXPECT_EQ(escapePathElement(c.name), c.escaped) << c.name;
}

TEST(NamesTest, SanitizeUtf8) {
  struct Case {
    std::string text, valid;
  } cases[] = {
      {"报告 ok", "报告 ok"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xe6\x8a", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // Each bad byte becomes its own U+FFFD (EF BF BD): the cut-off sequence E6 8A gives two of them.
  for (const auto& c : cases)
    EXPECT_EQ(toValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace ravlo::server
