// The extended-length form of Windows paths, which lifts the limit of 260
// characters that the file API puts on other paths.
#pragma once

#include <string>
#include <string_view>

namespace ravlo::os {

// PATH, an absolute and clean Windows path (that form takes no "." or ".."
// and no "/"), in extended-length form: "C:\a" gives "\\?\C:\a" and
// "\\server\share\a" gives "\\?\UNC\server\share\a". Any other path
// (relative, a device path, one in that form already) comes back as it is.
std::string extendedLengthPath(std::string_view path);

}  // namespace ravlo::os
