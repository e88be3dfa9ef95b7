#include "server/names.h"

namespace ravlo::server {
namespace {

// Decodes the UTF-8 sequence at S[I] into OUT; returns its length, or 0 when
// the bytes there are not a valid, shortest-form sequence.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    out = b;
    return 1;
  }
  size_t n;
  char32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, out = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, out = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, out = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    out = (out << 6) | (c & 0x3F);
  }
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
  return n;
}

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
    char32_t c;
    size_t n = decodeUtf8(name, i, c);
    if (n == 0 || isControl(c) || c == '/' || c == '\\') return false;
    i += n;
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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t n = decodeUtf8(text, i, c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i++;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string unescapeQuoted(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\\' && i + 1 < text.size()) i++;
    out += text[i];
  }
  return out;
}

}  // namespace ravlo::server
