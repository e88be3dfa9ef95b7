/*
 * Decides which byte strings may name a stored file and derives numbered and URL-escaped forms of
 * a name. The stricter check for new names builds on the general one, and numbering shortens the
 * stem so that the result stays within the same byte limit the checks use.
 */
#include "server/names.h"

#include "base/ascii.h"
#include "base/utf8.h"
#include "text/width-tables.h"

namespace ravlo::server {
namespace {

bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The longest prefix of TEXT of at most MAX bytes that ends at a character
// boundary.
std::string_view cutAtBoundary(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  return text.substr(0, end);
}

}  // namespace

bool isValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
  if (name.starts_with(kTempPrefix)) return false;
  for (size_t i = 0; i < name.size();) {
    Decoded d = decodeAt(name, i);
    // Tested on decoded characters, not bytes: U+0085 is a control character but arrives as the
    // two bytes C2 85.
    if (!d.valid || isControl(d.ch) || d.ch == '/' || d.ch == '\\') return false;
    i += d.len;
  }
  return true;
}

bool isValidNewName(std::string_view name) {
  if (!isValidName(name)) return false;
  for (size_t i = 0; i < name.size();) {
    Decoded d = decodeAt(name, i);
    // The call above has proved the UTF-8 valid, so decoding needs no second check.
    if (text::inRanges(text::kFormatRanges, d.ch)) return false;
    i += d.len;
  }
  return true;
}

std::string numberedName(std::string_view name, int n) {
  std::string suffix = " (" + std::to_string(n) + ")";
  // The extension starts at the last dot, unless that dot opens the name.
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  std::string_view stem = name.substr(0, dot);
  std::string_view ext = name.substr(dot);
  // An extension that leaves the stem no room is treated as part of the stem; this also keeps the
  // subtraction below from wrapping.
  if (ext.size() + suffix.size() >= kMaxNameBytes) {
    stem = name;
    ext = {};
  }
  stem = cutAtBoundary(stem, kMaxNameBytes - suffix.size() - ext.size());
  std::string out(stem);
  out += suffix;
  out += ext;
  return out;
}

std::string escapePathElement(std::string_view name) {
  return percentEscape(name, /*spaceAsPlus=*/false);
}

std::string storedEntry(std::string_view name) {
  return "/files/" + escapePathElement(name);
}

}  // namespace ravlo::server
