// The paged listing and its answer line.
#pragma once

#include <string>

namespace ravlo {

// Files requested per page by the listing and the interactive deletion.
inline constexpr long long kPageSize = 45;

// The list command's handler: shows the remote files page by page.
void listHandle();

// The next line of standard input, trimmed of white space; empty at end of
// input (os::readLineOrEnd tells the two apart).
std::string readLine();

}  // namespace ravlo
