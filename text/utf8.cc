/*
 * Splits and trims text by decoding it one code point at a time, so that multi-byte white space is
 * recognised whole. The views handed back point into the caller's text and are valid only as long
 * as it is.
 */
#include "text/utf8.h"

namespace ravlo::text {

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
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    Decoded d = decodeAt(text, i);
    if (!isSpace(d.ch)) {
      // A begin still at text.size() means no word character was seen yet; text of white space
      // alone keeps end at 0 and gives an empty view.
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
    if (space && inWord) words.push_back(text.substr(start, i - start));
    if (!space && !inWord) start = i;
    inWord = !space;
    i += d.len;
  }
  // A word that reaches the end of the text has no space after it to trigger the push above.
  if (inWord) words.push_back(text.substr(start));
  return words;
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 sequences lie outside A-Z, so they pass through intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace ravlo::text
