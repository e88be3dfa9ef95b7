#include <gtest/gtest.h>

#include "text/table.h"

namespace ravlo::text {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(TextTable, EmptyTableIsEmptyText) {
  EXPECT_EQ(renderTable({}, false), "");
}

TEST(TextTable, BordersSeparatorsAndPadding) {
  Rows rows = {{"a", "bcd", ""}, {"ef", "", ""}};
  EXPECT_EQ(renderTable(rows, false),
            "┌────┬─────┬──┐\n"
            "│ a  │ bcd │  │\n"
            "├────┼─────┼──┤\n"
            "│ ef │     │  │\n"
            "└────┴─────┴──┘\n");
}

TEST(TextTable, ShortRowsAreFilledWithEmptyCells) {
  EXPECT_EQ(renderTable({{"x", "y"}, {"z"}}, false),
            "┌───┬───┐\n"
            "│ x │ y │\n"
            "├───┼───┤\n"
            "│ z │   │\n"
            "└───┴───┘\n");
}

TEST(TextTable, WidthsCountDisplayCells) {
  // "中文" takes 4 cells, "…" 1 or 2, and the escape sequence none.
  Rows rows = {{"中文"}, {"ab…"}, {"\x1b[1mx\x1b[0m"}};
  EXPECT_EQ(renderTable(rows, false),
            "┌──────┐\n"
            "│ 中文 │\n"
            "├──────┤\n"
            "│ ab…  │\n"
            "├──────┤\n"
            "│ \x1b[1mx\x1b[0m    │\n"
            "└──────┘\n");
  EXPECT_EQ(renderTable({{"中"}, {"ab…"}}, true),
            "┌──────┐\n"
            "│ 中   │\n"
            "├──────┤\n"
            "│ ab… │\n"
            "└──────┘\n");
}

TEST(TextTable, EscapeSequencesDoNotRunAcrossCells) {
  // An ESC left open in one cell would be closed by a byte of a later cell
  // and hide the border between them; it is dropped, complete ones stay.
  Rows rows = {{"a\x1b]", "b\\"}, {"\x1b[1mc\x1b", "[m"}};
  EXPECT_EQ(renderTable(rows, false),
            "┌────┬────┐\n"
            "│ a] │ b\\ │\n"
            "├────┼────┤\n"
            "│ \x1b[1mc  │ [m │\n"
            "└────┴────┘\n");
}

TEST(TextTable, MultiLineCellsStandAtTheTop) {
  Rows rows = {{"one\nthree33", "x"}, {"y", "a\nbb\nc"}};
  EXPECT_EQ(renderTable(rows, false),
            "┌─────────┬────┐\n"
            "│ one     │ x  │\n"
            "│ three33 │    │\n"
            "├─────────┼────┤\n"
            "│ y       │ a  │\n"
            "│         │ bb │\n"
            "│         │ c  │\n"
            "└─────────┴────┘\n");
}

TEST(TextTable, TabsAndCarriageReturnsAreNormalised) {
  struct Case {
    std::string cell;
    std::string line;  // the single rendered line
  } cases[] = {
      {"a\tb", "│ a    b │"},     {"abcdef\rgh", "│ ghcdef │"},
      {"中文字\rab", "│ ab字 │"},  // overwrites code points, not cells
      {"abc\r", "│ abc │"},       {"x\ry\rz", "│ z │"},
  };
  for (const auto& c : cases) {
    std::string out = renderTable({{c.cell}}, false);
    size_t first = out.find('\n') + 1;
    EXPECT_EQ(out.substr(first, out.find('\n', first) - first), c.line) << c.cell;
  }
  // CR LF is a line break, with CR handling on each line.
  EXPECT_EQ(renderTable({{"ab\r\ncd\rX"}}, false),
            "┌────┐\n"
            "│ ab │\n"
            "│ Xd │\n"
            "└────┘\n");
}

}  // namespace
}  // namespace ravlo::text
