/*
 * Decodes and encodes UTF-8, and builds counting, repair, trimming and word splitting on top of
 * that. The functions that scan text step by the length decodeAt reports, which is at least 1 even
 * for a bad byte, so they always reach the end. trimSpace and splitFields return views, so the
 * caller's text must outlive them.
 */
#include "base/utf8.h"

namespace ravlo {

Decoded decodeAt(std::string_view text, size_t pos) {
  const Decoded invalid{kReplacementChar, 1, false};
  auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1};
  size_t len;
  char32_t c;
  char32_t min;
  // C0 and C1 could start only overlong forms, and bytes above F4 only values past U+10FFFF, so
  // neither is accepted as a lead byte.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  // Must precede the loop, which reads LEN - 1 bytes past POS. The subtraction can't wrap because
  // POS is below the size.
  if (text.size() - pos < len) return invalid;
  for (size_t k = 1; k < len; k++) {
    auto cont = static_cast<unsigned char>(text[pos + k]);
    if ((cont & 0xC0) != 0x80) return invalid;
    c = (c << 6) | (cont & 0x3F);
  }
  // MIN catches longer spellings of small values: E0 80 AF gives 0x2F, below 0x800, and is
  // refused.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return invalid;
  return {c, len};
}

// C is not checked, so callers must pass a valid code point; a surrogate would produce bytes that
// decodeAt refuses.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

size_t charCount(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += decodeAt(text, i).len) n++;
  return n;
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Decoded d = decodeAt(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.len));
    } else {
      // One bad byte becomes three, so OUT may outgrow the space reserved.
      appendUtf8(out, kReplacementChar);
    }
    i += d.len;
  }
  return out;
}

bool isSpace(char32_t c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
  }
  return c >= 0x2000 && c <= 0x200A;
}

std::string_view trimSpace(std::string_view text) {
  // BEGIN at the size means that no visible character has been seen. Text of white space alone
  // leaves it there with END at 0, which gives the empty view.
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    Decoded d = decodeAt(text, i);
    if (!isSpace(d.ch)) {
      if (begin == text.size()) begin = i;
      end = i + d.len;
    }
    i += d.len;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  bool inWord = false;
  for (size_t i = 0; i < text.size();) {
    Decoded d = decodeAt(text, i);
    bool space = isSpace(d.ch);
    // The first space after a word closes it; further spaces find inWord false and add no empty
    // words.
    if (space && inWord) words.push_back(text.substr(start, i - start));
    if (!space && !inWord) start = i;
    inWord = !space;
    i += d.len;
  }
  // A word that runs to the end of TEXT has no space to close it.
  if (inWord) words.push_back(text.substr(start));
  return words;
}

}  // namespace ravlo
