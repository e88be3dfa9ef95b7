// The platform's wildcard match of one path element.
#pragma once

#include <string_view>

namespace ravlo::os {

// Whether the path element NAME matches PATTERN ("*", "?" and "[...]"
// within the element, every other character itself, a backslash too),
// character by character in UTF-8. Letter case is ignored on Windows, as its
// file systems do, and matters elsewhere.
bool matchElement(std::string_view pattern, std::string_view name);

}  // namespace ravlo::os
