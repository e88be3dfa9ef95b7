// The wildcard match of one path element, for systems whose C library has
// none (os/match.h picks the platform's).
#pragma once

#include <string_view>

namespace ravlo {

// Whether NAME matches PATTERN, both one path element, character by
// character (UTF-8; a byte that is not valid UTF-8 stands for itself): "*"
// matches any run of characters, "?" any one character, "[...]" one
// character of the set ("a-z" a range, "!" or "^" first for the
// characters not in it, "]" first for itself); every other character,
// a backslash among them, matches itself. FOLD_CASE ignores the letter
// case of ASCII letters.
bool wildcardMatch(std::string_view pattern, std::string_view name, bool foldCase);

}  // namespace ravlo
