/*
 * Checks renderTable from the outside, comparing its output with literal expected strings. One
 * test compares whole tables, so borders, padding, row separators and the final line feed must
 * match byte for byte. The other renders a single cell and compares just its text line, which
 * keeps the tab and carriage return cases short. Both walk a table of cases with non-fatal
 * expectations, so one mismatch does not stop the cases after it.
 */
#include <gtest/gtest.h>

#include "text/table.h"

namespace ravlo::text {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(TextTable, RowsAsPrinted) {
  struct Case {
    std::string what;
    Rows rows;
    bool eastAsian;
    // The complete expected output; adjacent literals join into one string, and each drawn line
    // carries its own "\n".
    std::string text;
  } cases[] = {
      {"an empty table is empty text", {}, false, ""},
      {"borders, separators and padding",
       {{"a", "bcd", ""}, {"ef", "", ""}},
       false,
       "┌────┬─────┬──┐\n"
       "│ a  │ bcd │  │\n"
       "├────┼─────┼──┤\n"
       "│ ef │     │  │\n"
       "└────┴─────┴──┘\n"},
      {"short rows are filled with empty cells",
       {{"x", "y"}, {"z"}},
       false,
       "┌───┬───┐\n"
       "│ x │ y │\n"
       "├───┼───┤\n"
       "│ z │   │\n"
       "└───┴───┘\n"},
      // "中文" takes 4 cells, "…" 1 or 2, and the escape sequence none.
      {"widths count display cells",
       {{"中文"}, {"ab…"}, {"\x1b[1mx\x1b[0m"}},
       false,
       "┌──────┐\n"
       "│ 中文 │\n"
       "├──────┤\n"
       "│ ab…  │\n"
       "├──────┤\n"
       "│ \x1b[1mx\x1b[0m    │\n"
       "└──────┘\n"},
      {"widths count display cells, East Asian",
       {{"中"}, {"ab…"}},
       true,
       "┌──────┐\n"
       "│ 中   │\n"
       "├──────┤\n"
       "│ ab… │\n"
       "└──────┘\n"},
      // An ESC left open in one cell would be closed by a byte of a later
      // cell and hide the border between them; it is dropped, complete ones
      // stay.
      {"escape sequences do not run across cells",
       {{"a\x1b]", "b\\"}, {"\x1b[1mc\x1b", "[m"}},
       false,
       "┌────┬────┐\n"
       "│ a] │ b\\ │\n"
       "├────┼────┤\n"
       "│ \x1b[1mc  │ [m │\n"
       "└────┴────┘\n"},
      {"multi-line cells stand at the top",
       {{"one\nthree33", "x"}, {"y", "a\nbb\nc"}},
       false,
       "┌─────────┬────┐\n"
       "│ one     │ x  │\n"
       "│ three33 │    │\n"
       "├─────────┼────┤\n"
       "│ y       │ a  │\n"
       "│         │ bb │\n"
       "│         │ c  │\n"
       "└─────────┴────┘\n"},
      {"CR LF is a line break, with CR handling on each line",
       {{"ab\r\ncd\rX"}},
       false,
       "┌────┐\n"
       "│ ab │\n"
       "│ Xd │\n"
       "└────┘\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(renderTable(c.rows, c.eastAsian), c.text) << c.what;
}

TEST(TextTable, TabsAndCarriageReturnsAreNormalised) {
  struct Case {
    std::string cell;
    // Borders and padding are included, but not the line feed. For "abc\r" nothing follows the
    // return, so nothing is overwritten and abc stays.
    std::string line;  // the single rendered line
  } cases[] = {
      {"a\tb", "│ a    b │"},     {"abcdef\rgh", "│ ghcdef │"},
      {"中文字\rab", "│ ab字 │"},  // overwrites code points, not cells
      {"abc\r", "│ abc │"},       {"x\ry\rz", "│ z │"},
  };
  for (const auto& c : cases) {
    std::string out = renderTable({{c.cell}}, false);
    // A one-cell table without line feeds prints top border, text line, bottom border, so the text
    // line starts just past the first "\n" and ends before the second. A cell with a line feed
    // would have only its first line compared here.
    size_t first = out.find('\n') + 1;
    EXPECT_EQ(out.substr(first, out.find('\n', first) - first), c.line) << c.cell;
  }
}

}  // namespace
}  // namespace ravlo::text
