// UTF-8 decoding shared by everything that reads text from outside.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravlo {

// Stands in for each byte that does not start a valid UTF-8 sequence.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point and the number of bytes it took.
struct Decoded {
  char32_t ch;
  size_t len;
  bool valid = true;
};

// Decodes the code point that starts at TEXT[POS] (POS < TEXT.size()). A byte
// that does not start a valid, complete, shortest-form sequence decodes as
// kReplacementChar with length 1 and valid false, so decoding always moves
// forward.
Decoded decodeAt(std::string_view text, size_t pos);

// Appends the UTF-8 encoding of C to OUT.
void appendUtf8(std::string& out, char32_t c);

// The number of code points in TEXT, each invalid byte counting as one.
size_t charCount(std::string_view text);

// TEXT with every byte that is not part of a valid sequence replaced by
// U+FFFD.
std::string toValidUtf8(std::string_view text);

}  // namespace ravlo
