// UTF-8 decoding and the white-space and letter-case helpers shared by
// everything that reads text from outside.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// True for the white space that input lines are trimmed of: space, \t, \n,
// \v, \f, \r, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
bool isSpace(char32_t c);

// TEXT without leading and trailing white space.
std::string_view trimSpace(std::string_view text);

// The words of TEXT: the non-empty runs between white space.
std::vector<std::string_view> splitFields(std::string_view text);

}  // namespace ravlo
