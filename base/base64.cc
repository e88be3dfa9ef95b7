/*
 * Converts between bytes and base64 text by moving bits through a 32-bit integer. Encoding takes
 * groups of three bytes; decoding takes one character at a time and emits a byte whenever eight
 * bits are held.
 */
#include "base/base64.h"

#include <cstdint>

namespace ravlo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 3; k++) {
      bits = bits << 8 | (k < n ? static_cast<std::uint8_t>(data[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; k++) {
      // N input bytes fill N + 1 characters and "=" fills the rest. For "f", N is 1, giving "Zg"
      // and then "==".
      out += k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') pad++;
  // At most two "=" come off the end; one left anywhere else fails in valueOf.
  text.remove_suffix(pad);
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int v = valueOf(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  // The bits left over must be zero, so that each byte string has one accepted spelling. "Zh=="
  // leaves the low four bits of 33, which are 0001, and is refused.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace ravlo
