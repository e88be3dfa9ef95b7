// ASCII-only text helpers for protocol text: header names, schemes, hosts,
// file name extensions, typed answers and URL escapes. Bytes outside the
// ASCII ranges named pass unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlo {

// Whether C is one of 0-9.
constexpr bool isDigitASCII(char c) {
  return c >= '0' && c <= '9';
}

// Whether C is one of A-Z or a-z.
constexpr bool isLetterASCII(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The value of the hexadecimal digit C (either case), or -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (isDigitASCII(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// C as a lower-case letter when it is one of A-Z; otherwise C.
constexpr char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// TEXT with ASCII letters A-Z turned to lower case; other bytes unchanged.
std::string lowerASCII(std::string_view text);

// Whether A and B are the same once ASCII letters are lower-cased.
bool equalFoldASCII(std::string_view a, std::string_view b);

// TEXT without leading and trailing spaces and tabs (HTTP's optional white
// space).
std::string_view trimBlanks(std::string_view text);

// The decimal number TEXT, digits only, if it has at most 19 of them.
std::optional<std::uint64_t> parseDecimal(std::string_view text);

// TEXT without leading and trailing ASCII white space: space, \t, \n, \v, \f
// and \r.
std::string_view trimSpaceASCII(std::string_view text);

// TEXT without trailing ASCII white space.
std::string_view trimRightSpaceASCII(std::string_view text);

// The parts of TEXT between the bytes SEP, empty ones included: "a;;b" is
// "a", "", "b", and "" is one empty part.
std::vector<std::string_view> splitOn(std::string_view text, char sep);

// Appends "%" and the two upper-case hexadecimal digits of the byte C to OUT.
void appendPercentEscaped(std::string& out, char c);

// TEXT with every byte other than ASCII letters, digits and "-._~" percent-
// escaped. With SPACE_AS_PLUS a space becomes "+" instead, as HTML forms
// write query components.
std::string percentEscape(std::string_view text, bool spaceAsPlus);

}  // namespace ravlo
