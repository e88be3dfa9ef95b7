// A text table drawn with light box-drawing borders.
#pragma once

#include <string>
#include <vector>

namespace ravlo::text {

// Draws ROWS as a table: every column as wide as its widest cell line in
// display cells (EASTASIAN as for displayWidth), one space of padding on each
// side, cells left-aligned, a separator line between every two rows. Cells
// are normalised first: a tab becomes four spaces, CR LF becomes LF, and a
// lone CR returns to the start of its line so that what follows overwrites
// it. A cell with line feeds spans several lines at the top of its row. A
// row shorter than the longest one is filled with empty cells. Each line,
// the last one included, ends in "\n"; no rows give "".
std::string renderTable(const std::vector<std::vector<std::string>>& rows, bool eastAsian);

}  // namespace ravlo::text
