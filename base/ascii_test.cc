#include "base/ascii.h"

#include <gtest/gtest.h>

namespace ravlo {
namespace {

TEST(Ascii, LowerChangesOnlyAsciiLetters) {
  EXPECT_EQ(lowerASCII("Content-TYPE: Ä 中 Z@[`"), "content-type: Ä 中 z@[`");
  EXPECT_TRUE(equalFoldASCII("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equalFoldASCII("Ä", "ä")) << "only ASCII letters fold";
  EXPECT_FALSE(equalFoldASCII("ab", "abc"));
}

TEST(Ascii, LowerASCIILeavesOtherBytes) {
  EXPECT_EQ(lowerASCII("YES N Éa"), "yes n Éa");
}

TEST(Ascii, TrimBlanksKeepsOtherWhiteSpace) {
  EXPECT_EQ(trimBlanks(" \t gzip \t"), "gzip");
  EXPECT_EQ(trimBlanks("\r\nx\n"), "\r\nx\n");
  EXPECT_EQ(trimBlanks(" \t "), "");
}

}  // namespace
}  // namespace ravlo
