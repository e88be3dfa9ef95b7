/*
 * Folds, trims, splits and escapes text byte by byte, without consulting the locale or decoding
 * UTF-8. Trimming and splitting return views into the caller's text, which must outlive them;
 * folding and escaping build new strings. trimSpaceASCII drops the front and leaves the back to
 * trimRightSpaceASCII, while percentEscape hands the bytes it can't write plainly to
 * appendPercentEscaped.
 */
#include "base/ascii.h"

namespace ravlo {
namespace {

constexpr std::string_view kSpaceASCII = " \t\n\v\f\r";

}  // namespace

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view trimSpaceASCII(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kSpaceASCII);
  // Text of white space alone ends here, since substr would throw if given npos as its start.
  if (begin == std::string_view::npos) return {};
  return trimRightSpaceASCII(text.substr(begin));
}

std::string_view trimRightSpaceASCII(std::string_view text) {
  const std::size_t end = text.find_last_not_of(kSpaceASCII);
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

std::vector<std::string_view> splitOn(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(sep, start);
    // With no separator left, END is npos and substr clamps the huge count to the rest of TEXT.
    // For "a;" the last pass starts at 2, the size, which substr still accepts and turns into the
    // empty last part.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

void appendPercentEscaped(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Where char is signed, a byte such as 0xE6 is negative, and shifting it directly would index
  // before kHex.
  const auto byte = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

std::string percentEscape(std::string_view text, bool spaceAsPlus) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isLetterASCII(c) || isDigitASCII(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else if (spaceAsPlus && c == ' ') {
      out += '+';
    } else {
      appendPercentEscaped(out, c);
    }
  }
  return out;
}

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
  // Nineteen nines still fit in 64 unsigned bits, so the loop can't overflow; twenty digits could.
  // Leading zeros count towards the limit.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (!isDigitASCII(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace ravlo
