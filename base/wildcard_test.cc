#include "base/wildcard.h"

#include <gtest/gtest.h>

namespace ravlo {
namespace {

TEST(Wildcard, MatchesOneElement) {
  const struct {
    const char *pattern, *name;
    bool want, wantFolded;
  } cases[] = {
      {"Thumbs.db", "Thumbs.db", true, true},
      {"Thumbs.db", "thumbs.DB", false, true},
      {"Thumbs.db", "Thumbs.dbx", false, false},
      {"*", "", true, true},
      {"*", ".git", true, true},
      {"*.tmp", "a.tmp", true, true},
      {"*.tmp", ".tmp", true, true},
      {"*.tmp", "a.tmp.txt", false, false},
      {"*.TMP", "a.tmp", false, true},
      {"a*b*c", "aXXbYYbZc", true, true},
      {"a*b*c", "aXXbYYbZ", false, false},
      {"**", "abc", true, true},
      {"?", "a", true, true},
      {"?", "", false, false},
      {"?", "ab", false, false},
      // "?" is one character, not one byte.
      {"?.txt", "文.txt", true, true},
      {"??.txt", "文.txt", false, false},
      {"报告*", "报告-2024.pdf", true, true},
      {"[abc].txt", "b.txt", true, true},
      {"[abc].txt", "B.txt", false, true},
      {"[a-c]x", "cx", true, true},
      {"[a-c]x", "dx", false, false},
      {"[!a-c]x", "dx", true, true},
      {"[^a-c]x", "ax", false, false},
      {"[]]", "]", true, true},
      {"[文字]", "字", true, true},
      // An unclosed "[" is itself.
      {"[ab", "[ab", true, true},
      {"[ab", "a", false, false},
      // A backslash is a character like any other.
      {"a\\*", "a\\b", true, true},
      {"a\\*", "a*", false, false},
      // Bytes that are not UTF-8 match themselves only.
      {"\xff?", "\xff\xfe", true, true},
      {"\xff", "\xfe", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcardMatch(c.pattern, c.name, false), c.want) << c.pattern << " " << c.name;
    EXPECT_EQ(wildcardMatch(c.pattern, c.name, true), c.wantFolded) << c.pattern << " " << c.name;
  }
}

// A long run of stars against a name that almost matches takes time in
// proportion to the lengths, not exponential time.
TEST(Wildcard, ManyStarsStayCheap) {
  const std::string pattern = std::string(50, '*') + "b" + std::string(50, '*') + "c";
  EXPECT_FALSE(wildcardMatch(pattern, std::string(5000, 'a') + "b", false));
}

}  // namespace
}  // namespace ravlo
