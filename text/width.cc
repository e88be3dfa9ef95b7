#include "text/width.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "base/utf8.h"
#include "text/width-tables.h"

namespace ravlo::text {
namespace {

constexpr char kEsc = '\x1b';

bool isNonPrinting(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x070F ||
         (c >= 0x180B && c <= 0x180E) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x206A && c <= 0x206F) ||
         (c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         c == 0xFFFE || c == 0xFFFF;
}

// The end (one past the closing byte) of the escape sequence whose ESC is at
// TEXT[POS], or 0 when no complete sequence starts there. The first square
// bracket after the ESC, wherever it stands, decides what closes it.
size_t escapeEnd(std::string_view text, size_t pos) {
  size_t bracket = text.find_first_of("[]", pos + 1);
  if (bracket == std::string_view::npos) return 0;
  if (text[bracket] == '[') {
    size_t m = text.find('m', bracket + 1);
    return m == std::string_view::npos ? 0 : m + 1;
  }
  bool hyperlink = text.substr(pos + 1, 3) == "]8;";
  for (size_t i = bracket + 1; i < text.size(); i++) {
    if (text[i] == '\\' || (hyperlink && text[i] == '\a')) return i + 1;
  }
  return 0;
}

}  // namespace

int charWidth(char32_t c, bool eastAsian) {
  if (c >= 0x2500 && c <= 0x259F) return 1;
  if (isNonPrinting(c) || inRanges(kCombiningRanges, c)) return 0;
  if (inRanges(kWideRanges, c)) return 2;
  if (eastAsian && inRanges(kAmbiguousRanges, c)) return 2;
  return 1;
}

namespace {

// Walks TEXT while its width stays within CELLS and returns where it
// stopped and the width so far. Zero-width pieces go with what precedes
// them, so the walk stops only before a character that takes cells.
struct Measured {
  size_t end;
  size_t width;
};

Measured measure(std::string_view text, size_t cells, bool eastAsian) {
  size_t width = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == kEsc) {
      if (size_t end = escapeEnd(text, i)) {
        i = end;
        continue;
      }
    }
    Decoded d = decodeAt(text, i);
    const size_t w = static_cast<size_t>(charWidth(d.ch, eastAsian));
    if (width + w > cells) break;
    width += w;
    i += d.len;
  }
  return {i, width};
}

}  // namespace

size_t displayWidth(std::string_view text, bool eastAsian) {
  return measure(text, SIZE_MAX, eastAsian).width;
}

std::string_view cutToWidth(std::string_view text, size_t cells, bool eastAsian) {
  return text.substr(0, measure(text, cells, eastAsian).end);
}

std::string dropOpenEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != kEsc) {
      out += text[i++];
    } else if (size_t end = escapeEnd(text, i)) {
      out.append(text.substr(i, end - i));
      i = end;
    } else {
      i++;
    }
  }
  return out;
}

}  // namespace ravlo::text
