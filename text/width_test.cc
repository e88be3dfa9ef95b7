#include "text/width.h"

#include <gtest/gtest.h>

#include "text/width-tables.h"

namespace ravlo::text {
namespace {

TEST(Width, DisplayWidth) {
  struct Case {
    std::string text;
    size_t normal, eastAsian;
  } cases[] = {
      {"", 0, 0},
      {"report-2024.pdf", 15, 15},
      {"中文", 4, 4},
      {"ｶ", 1, 1},             // halfwidth katakana
      {"Ａ", 2, 2},            // fullwidth
      {"…", 1, 2},             // ambiguous
      {"\xE4\xB8", 2, 4},      // each invalid byte is U+FFFD, ambiguous
      {"\u2FFC\u31EF", 4, 4},  // wide since Unicode 15.1
      {"😀", 2, 2},
      // Escape sequences take no cells.
      {"\x1b[1;31mred\x1b[0m", 3, 3},
      {"\x1b]8;;http://x/\ax\x1b]8;;\a", 1, 1},
      {"\x1b]8;;http://x/\x1b\\x\x1b]8;;\x1b\\", 1, 1},
      {"\x1b]0;title\\ok", 2, 2},
      {"\x1b]0;t\ax\\ok", 2, 2},  // BEL closes only a hyperlink
      {"\x1b[31", 3, 3},          // never closed: ESC alone counts 0
      {"a\x1bz", 2, 2},
      // The first bracket after the ESC decides how the sequence closes.
      {"\x1b(0[1mx", 1, 1},
      {"a\x1bz]0;t\\ok", 3, 3},
      // Box drawing stays narrow even though it is ambiguous.
      {"┌─┐█", 4, 4},
      // Non-printing characters.
      {"a\tb\x7f\u0085\u00AD\u200B\u202E\uFEFF\uFFFB", 2, 2},
      // Combining marks.
      {"e\u0301\u20DD\u3099\uFE2F\u0591", 1, 1},
      {"\u1AB0\u1ACE\u1DC0\u1DFF\u2DE0", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayWidth(c.text, false), c.normal) << c.text;
    EXPECT_EQ(displayWidth(c.text, true), c.eastAsian) << c.text;
  }
}

TEST(Width, CutToWidth) {
  struct Case {
    std::string text;
    size_t cells;
    bool eastAsian;
    std::string want;
  } cases[] = {
      {"abc", 5, false, "abc"},
      {"abc", 2, false, "ab"},
      {"abc", 0, false, ""},
      {"中文字", 5, false, "中文"},  // a wide character that does not fit whole is left out
      {"中文字", 6, false, "中文字"},
      {"e\u0301x", 1, false, "e\u0301"},  // the combining mark stays with its letter
      {"a\x1b[1mb\x1b[0m", 1, false, "a\x1b[1m"},
      {"…x", 1, true, ""},
      {"…x", 1, false, "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutToWidth(c.text, c.cells, c.eastAsian), c.want) << c.text << " in " << c.cells;
  }
}

TEST(Width, GeneratedTablesAreSortedAndDisjoint) {
  for (auto ranges : {kCombiningRanges, kWideRanges, kAmbiguousRanges}) {
    ASSERT_FALSE(ranges.empty());
    for (size_t i = 0; i < ranges.size(); i++) {
      EXPECT_LE(ranges[i].first, ranges[i].last);
      if (i > 0) {
        EXPECT_LT(ranges[i - 1].last, ranges[i].first);
      }
    }
  }
}

TEST(Width, CharWidthAtRangeEdges) {
  struct Case {
    char32_t c;
    int normal, eastAsian;
  } cases[] = {
      {0x10FF, 1, 1},  {0x1100, 2, 2},  {0x115F, 2, 2},  {0x1160, 1, 1},  // Hangul jamo
      {0x3000, 2, 2},  {0xA4C6, 2, 2},  {0xA4C7, 1, 1},  {0xFFFD, 1, 2},
      {0x24FF, 1, 2},  {0x2500, 1, 1},  {0x259F, 1, 1},  {0x25A0, 1, 2},
      {0xE0001, 1, 1}, {0xE0100, 0, 0}, {0x20000, 2, 2}, {0x2FFFD, 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(charWidth(c.c, false), c.normal) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(charWidth(c.c, true), c.eastAsian) << std::hex << static_cast<unsigned>(c.c);
  }
}

}  // namespace
}  // namespace ravlo::text
