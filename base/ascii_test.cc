/*
 * Pins down the edges of the ASCII helpers: bytes just outside each range, non-ASCII text that
 * must pass through, and empty input or parts. The tests share no state, and most of them state
 * the expected result beside each call.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace ravlo {
namespace {

TEST(Ascii, LowerChangesOnlyAsciiLetters) {
  // "@" and "[" sit on either side of A-Z and "`" comes just before "a", so a range that is off by
  // one changes the result.
  EXPECT_EQ(lowerASCII("Content-TYPE: Ä 中 Z@[`"), "content-type: Ä 中 z@[`");
  EXPECT_TRUE(equalFoldASCII("Content-Length", "content-LENGTH"));
  // In UTF-8 these are C3 84 and C3 A4. Their last bytes differ by 0x20, as the two cases of an
  // ASCII letter do, so folding without a range check would call them equal.
  EXPECT_FALSE(equalFoldASCII("Ä", "ä")) << "only ASCII letters fold";
  EXPECT_FALSE(equalFoldASCII("ab", "abc"));
}

TEST(Ascii, LowerASCIILeavesOtherBytes) {
  EXPECT_EQ(lowerASCII("YES N Éa"), "yes n Éa");
}

TEST(Ascii, CharacterClasses) {
  EXPECT_TRUE(isDigitASCII('0') && isDigitASCII('9'));
  EXPECT_FALSE(isDigitASCII('/') || isDigitASCII(':') || isDigitASCII('\xd9'));
  EXPECT_TRUE(isLetterASCII('a') && isLetterASCII('Z'));
  EXPECT_FALSE(isLetterASCII('@') || isLetterASCII('[') || isLetterASCII('`') ||
               isLetterASCII('{') || isLetterASCII('\xc3'));
  // The bytes wanted as -1 lie next to a valid range, except '\xb0', which is '0' with its high
  // bit set and would pass if that bit were dropped.
  const struct {
    char c;
    int want;
  } hex[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15},
             {'g', -1}, {'G', -1}, {'/', -1}, {'\xb0', -1}};
  for (const auto& h : hex) EXPECT_EQ(hexDigitValue(h.c), h.want) << h.c;
}

TEST(Ascii, TrimBlanksKeepsOtherWhiteSpace) {
  EXPECT_EQ(trimBlanks(" \t gzip \t"), "gzip");
  // The line breaks are not blanks, so trimming stops at them from both ends.
  EXPECT_EQ(trimBlanks("\r\nx\n"), "\r\nx\n");
  EXPECT_EQ(trimBlanks(" \t "), "");
}

TEST(Ascii, TrimSpaceASCIIKeepsUnicodeSpace) {
  EXPECT_EQ(trimSpaceASCII(" \t\r\v\f\nx y\n \r"), "x y");
  EXPECT_EQ(trimSpaceASCII("\u00a0x\u3000"), "\u00a0x\u3000");
  EXPECT_EQ(trimSpaceASCII(" \n "), "");
  EXPECT_EQ(trimRightSpaceASCII("  -h, --help   \n"), "  -h, --help");
  EXPECT_EQ(trimRightSpaceASCII("x\u00a0"), "x\u00a0");
  EXPECT_EQ(trimRightSpaceASCII("\n\t"), "");
}

TEST(Ascii, SplitOnKeepsEmptyParts) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(splitOn("a;;b", ';'), (Parts{"a", "", "b"}));
  EXPECT_EQ(splitOn("", ';'), (Parts{""}));
  // One separator gives two parts even with nothing around it: N separators make N + 1 parts.
  EXPECT_EQ(splitOn(";", ';'), (Parts{"", ""}));
  EXPECT_EQ(splitOn("a/b,c", '/'), (Parts{"a", "b,c"}));
}

TEST(Ascii, PercentEscapeKeepsUnreservedAndEscapesEverythingElse) {
  const struct {
    std::string in, query, path;
  } cases[] = {
      {"a b.png", "a+b.png", "a%20b.png"},
      {"a&b=c.txt", "a%26b%3Dc.txt", "a%26b%3Dc.txt"},
      {"x+y.png", "x%2By.png", "x%2By.png"},
      {"报告.pdf", "%E6%8A%A5%E5%91%8A.pdf", "%E6%8A%A5%E5%91%8A.pdf"},
      {"a%20b.png", "a%2520b.png", "a%2520b.png"},  // already escaped text is escaped again
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"/?#'*!\x7f", "%2F%3F%23%27%2A%21%7F", "%2F%3F%23%27%2A%21%7F"},
      {std::string("\0\n", 2), "%00%0A", "%00%0A"},
      {"", "", ""},
  };
  // Each input runs in both modes. The wanted texts differ only in the row with a space, which
  // shows that the flag affects nothing else.
  for (const auto& c : cases) {
    EXPECT_EQ(percentEscape(c.in, true), c.query) << c.in;
    EXPECT_EQ(percentEscape(c.in, false), c.path) << c.in;
  }
}

}  // namespace
}  // namespace ravlo
