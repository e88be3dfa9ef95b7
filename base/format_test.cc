/*
 * Compares formatted text with the exact strings wanted, covering verbs, widths, escapes and byte
 * units. Several rows use Chinese text, where counting bytes instead of characters would give the
 * wrong padding.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace ravlo {

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {format("打开文件失败: %s", "x"), "打开文件失败: x"},
      {format("%s%s", "https://h", "/f/a.png"), "https://h/f/a.png"},
      {format("%3d|%3d|%3d", 7, 46, 1000), "  7| 46|1000"},
      {format("[%-*s]", 5, "ab"), "[ab   ]"},
      {format("[%*s]", 6, "1 KB"), "[  1 KB]"},
      {format("[%-*s]", 4, "报告"), "[报告  ]"},
      {format("%q", "a\"b\\c\n"), "\"a\\\"b\\\\c\\n\""},
      {format("100%% %d", -5), "100% -5"},
      {format("f%03d|%03d|%03d", 7, -7, 1234), "f007|-07|1234"},
      {format("%q", std::string_view("\xff")), "\"\\xff\""},
      {format("%q", "报告"), "\"报告\""},
      // A character, as opposed to a text, goes in single quotes.
      {format("%q|%q|%q", 'x', '\n', U'报'), "'x'|'\\n'|'报'"},
  };
  // In the "[%-*s]" row with width 4, "报告" is two characters in six bytes, so two spaces follow
  // it; a byte count would add none.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(quoteChar('x'), "'x'");
  EXPECT_EQ(quoteChar('\''), "'\\''");
}

TEST(Format, HumanBytes) {
  EXPECT_EQ(humanBytes(0), "0 B");
  EXPECT_EQ(humanBytes(1023), "1023 B");
  // 1024 is the first value to leave plain bytes, and from there one decimal is shown.
  EXPECT_EQ(humanBytes(1024), "1.0 KB");
  EXPECT_EQ(humanBytes(1536), "1.5 KB");
  EXPECT_EQ(humanBytes(12.0 * 1024 * 1024), "12.0 MB");
  EXPECT_EQ(humanBytes(2048.0 * 1024 * 1024 * 1024 * 1024 * 1024), "2048.0 PB");
}

}  // namespace ravlo
