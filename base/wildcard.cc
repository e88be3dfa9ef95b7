#include "base/wildcard.h"

#include <cstddef>

#include "base/utf8.h"

namespace ravlo {
namespace {

// One character: its code point, or past the last code point for a byte
// that starts no valid sequence, so that such a byte matches only itself.
struct Char {
  char32_t key;
  std::size_t len;
};

Char charAt(std::string_view text, std::size_t pos, bool foldCase) {
  const Decoded d = decodeAt(text, pos);
  char32_t key = d.valid ? d.ch : 0x110000 + static_cast<unsigned char>(text[pos]);
  if (foldCase && key >= 'A' && key <= 'Z') key += 'a' - 'A';
  return {key, d.len};
}

// Whether C is in the set that starts at PATTERN[POS], just after "[".
// Returns false with END at npos when the set is not closed (then "[" is
// taken as itself); otherwise END is just past its "]".
bool inSet(std::string_view pattern, std::size_t pos, char32_t c, bool foldCase, std::size_t& end) {
  bool negated = false;
  if (pos < pattern.size() && (pattern[pos] == '!' || pattern[pos] == '^')) {
    negated = true;
    pos++;
  }
  bool found = false;
  for (bool first = true; pos < pattern.size(); first = false) {
    if (pattern[pos] == ']' && !first) {
      end = pos + 1;
      return found != negated;
    }
    const Char lo = charAt(pattern, pos, foldCase);
    pos += lo.len;
    Char hi = lo;
    if (pos + 1 < pattern.size() && pattern[pos] == '-' && pattern[pos + 1] != ']') {
      hi = charAt(pattern, pos + 1, foldCase);
      pos += 1 + hi.len;
    }
    if (lo.key <= c && c <= hi.key) found = true;
  }
  end = std::string_view::npos;
  return false;
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name, bool foldCase) {
  // Greedy with one point to go back to: the last "*" and where in NAME
  // its run would end next.
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
      continue;
    }
    const Char c = charAt(name, n, foldCase);
    if (p < pattern.size()) {
      if (pattern[p] == '?') {
        p++;
        n += c.len;
        continue;
      }
      if (pattern[p] == '[') {
        std::size_t end = 0;
        const bool in = inSet(pattern, p + 1, c.key, foldCase, end);
        if (end != std::string_view::npos) {
          if (in) {
            p = end;
            n += c.len;
            continue;
          }
        } else if (c.key == '[') {
          p++;
          n += c.len;
          continue;
        }
      } else if (const Char want = charAt(pattern, p, foldCase); want.key == c.key) {
        p += want.len;
        n += c.len;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    // The last "*" takes one more character.
    starN += charAt(name, starN, foldCase).len;
    n = starN;
    p = starP;
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

}  // namespace ravlo
