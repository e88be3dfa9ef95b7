// ASCII-only text helpers for protocol text: header names, schemes, hosts,
// file name extensions and typed answers. Bytes outside A-Z pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace ravlo {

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

}  // namespace ravlo
