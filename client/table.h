// One page of the remote listing as a numbered three-column table.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "client/reply.h"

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

// Writes the table of FILES (as fileTableText) to standard output in one piece; nothing for no
// files. Write errors are ignored.
void renderFileTable(const std::vector<fileItem>& files, std::int64_t startIdx,
                     const FileNameSet* selected, bool eastAsian);

}  // namespace ravlo
