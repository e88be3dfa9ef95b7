// Code point counting and white-space helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace ravlo::text {

using ravlo::appendUtf8;
using ravlo::charCount;
using ravlo::decodeAt;
using ravlo::Decoded;
using ravlo::kReplacementChar;

// True for the white space that input lines are trimmed of: space, \t, \n,
// \v, \f, \r, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
bool isSpace(char32_t c);

// TEXT without leading and trailing white space.
std::string_view trimSpace(std::string_view text);

// The words of TEXT: the non-empty runs between white space.
std::vector<std::string_view> splitFields(std::string_view text);

// TEXT with ASCII letters A-Z turned to lower case; other bytes unchanged.
std::string lowerASCII(std::string_view text);

}  // namespace ravlo::text
