// The paged listing and console line input.
#pragma once

#include <optional>
#include <string>

namespace ravlo {

// Files requested per page by the listing and the interactive deletion.
inline constexpr long long kPageSize = 45;

// The list command's handler: shows the remote files page by page.
void listHandle();

// The next line of standard input, trimmed of white space; empty at end of input.
std::string readLine();

// As readLine, but nothing once standard input has ended.
std::optional<std::string> readLineOrEnd();

}  // namespace ravlo
