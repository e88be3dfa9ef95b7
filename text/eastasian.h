// East Asian width mode: whether Ambiguous characters take two cells.
#pragma once

#include <string_view>

namespace ravlo::text {

// The platform's own test: on POSIX a CJK LOCALE (the first set of LC_ALL,
// LC_CTYPE and LANG: Japanese, Korean or Chinese); on Windows a CJK console
// output code page, whatever LOCALE says.
bool platformEastAsianMode(std::string_view locale);

}  // namespace ravlo::text
