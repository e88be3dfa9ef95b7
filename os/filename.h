// File names made from outside text, such as the last element of a URL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os/path.h"

namespace ravlo::os {

// NAME made fit to be one file name in STYLE: every character such a name
// cannot hold becomes "_" (Windows: < > : " / \ | ? * and control
// characters; POSIX: "/" and NUL), then the name is cut at a character
// boundary to at most LIMIT units (Windows: UTF-16 units; POSIX: bytes). A
// name that needs neither stays exactly as it is.
std::string fitFileName(std::string_view name, std::size_t limit, PathStyle style = kHostStyle);

}  // namespace ravlo::os
