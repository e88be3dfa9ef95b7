// Text measured in terminal display cells.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravlo::text {

// The cells code point C takes outside escape sequences: 1 for box drawing
// and block elements, 0 for non-printing characters and combining marks, 2
// for East Asian Wide and Fullwidth (and Ambiguous when EASTASIAN), else 1.
int charWidth(char32_t c, bool eastAsian);

// The cells TEXT takes on a terminal. Terminal escape sequences take none:
// from an ESC whose first bracket after it is '[' up to the next 'm', or ']'
// up to the next backslash, and a hyperlink (ESC "]8;") also up to a BEL.
// Invalid bytes count as U+FFFD.
size_t displayWidth(std::string_view text, bool eastAsian);

// The longest prefix of TEXT that takes at most CELLS cells, measured like
// displayWidth; a character is never split, nor one of zero width (a
// combining mark, an escape sequence) cut off from what comes before it.
std::string_view cutToWidth(std::string_view text, size_t cells, bool eastAsian);

// TEXT without the ESC bytes that start no complete escape sequence within
// it, so that nothing written after TEXT can close one and hide what stands
// between. Measures the same as TEXT.
std::string dropOpenEscapes(std::string_view text);

}  // namespace ravlo::text
