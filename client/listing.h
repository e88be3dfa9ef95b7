// The paged listing and its answer line.
#pragma once

#include <string>

#include "client/service.h"

namespace ravlo {

// Files requested per page by the listing and the interactive deletion.
inline constexpr long long kPageSize = 45;

// The list command's handler: shows SERVICE's files page by page (in JSON
// mode all of them, one object a file); false when the listing failed.
bool listHandle(const Service& service);

// The next line of standard input, trimmed of white space; empty at end of
// input (os::readLineOrEnd tells the two apart).
std::string readLine();

}  // namespace ravlo
