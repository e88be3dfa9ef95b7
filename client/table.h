// One page of the remote listing as a numbered three-column table.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "client/reply.h"
#include "client/settings.h"

namespace ravlo {

// File names picked for deletion, as the table looks them up.
using FileNameSet = std::set<std::string>;

// The table of FILES as text: file i is numbered STARTIDX + i + 1 and marked
// "*" when SELECTED (may be null) holds its name; files run down the first
// column, then the second and the third. Names, sizes and times are written
// with their control characters escaped (text::escapeCell), so the table
// stays aligned and cannot drive the terminal. EASTASIAN decides the width
// of ambiguous characters. No files give "".
std::string fileTableText(const std::vector<fileItem>& files, std::int64_t startIdx,
                          const FileNameSet* selected, bool eastAsian);

// The table of FILES laid out for a terminal of WIDTH cells: numbered and
// marked as fileTableText, running down the first column first, in as many
// columns (3, 2 or 1) as fit WIDTH. Names and sizes are escaped, cut at 30
// display cells (29 and "…") and padded by display cells, so that the
// fields line up whatever the characters; when even one column is wider
// than WIDTH, names are cut further to fit, never inside a character.
std::string fittedFileTableText(const std::vector<fileItem>& files, std::int64_t startIdx,
                                const FileNameSet* selected, bool eastAsian, std::size_t width);

// Writes the table of FILES to standard output in one piece; nothing for no
// files. With LAYOUT kFit and standard output on a terminal of known width
// it is fittedFileTableText for that width, otherwise fileTableText. Write
// errors are ignored.
void renderFileTable(const std::vector<fileItem>& files, std::int64_t startIdx,
                     const FileNameSet* selected, bool eastAsian,
                     TableLayout layout = TableLayout::kFixed);

}  // namespace ravlo
