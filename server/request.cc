#include "server/request.h"

#include <charconv>

#include "base/ascii.h"

namespace ravlo::server {
namespace {

// A decimal number of digits only that fits 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  if (text.empty() || !isDigitASCII(text.front())) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string percentDecode(std::string_view text, bool plus) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    int hi = 0, lo = 0;
    if (text[i] == '%' && i + 2 < text.size() && (hi = hexDigitValue(text[i + 1])) >= 0 &&
        (lo = hexDigitValue(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plus && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string targetPath(std::string_view target) {
  return percentDecode(target.substr(0, target.find('?')), false);
}

std::optional<std::string> queryValue(std::string_view target, std::string_view key) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    size_t eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq), true) != key) continue;
    return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

ByteRange byteRange(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {};
  std::string_view bounds = header.substr(kUnit.size());
  while (!bounds.empty() && (bounds.back() == ' ' || bounds.back() == '\t'))
    bounds.remove_suffix(1);
  size_t dash = bounds.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view from = bounds.substr(0, dash), to = bounds.substr(dash + 1);
  if (from.empty()) {
    // The last N bytes.
    auto n = number(to);
    if (!n) return {};
    if (*n == 0 || size == 0) return {ByteRange::kUnsatisfiable};
    std::uint64_t length = *n < size ? *n : size;
    return {ByteRange::kPart, size - length, length};
  }
  auto first = number(from);
  std::optional<std::uint64_t> last = to.empty() ? std::optional(UINT64_MAX) : number(to);
  if (!first || !last || *last < *first) return {};
  if (*first >= size) return {ByteRange::kUnsatisfiable};
  std::uint64_t end = *last < size - 1 ? *last : size - 1;
  return {ByteRange::kPart, *first, end - *first + 1};
}

}  // namespace ravlo::server
