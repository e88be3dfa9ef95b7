/*
 * Converts digests to and from text: hex in both directions, and the base64 form of a header field
 * in one. Parsing checks length and characters and gives nothing rather than part of a digest. The
 * functions keep no state and compute no hash.
 */
#include <algorithm>

#include "base/ascii.h"
#include "base/base64.h"
#include "os/sha256.h"

namespace ravlo::os {

std::string digestHex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    // High half first: 0xBA gives b, then a.
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<Sha256Digest> parseDigestHex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Sha256Digest out{};
  for (std::size_t i = 0; i < out.size(); i++) {
    const int hi = hexDigitValue(hex[2 * i]), lo = hexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<Sha256Digest> reprDigestSha256(std::string_view field) {
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    std::string_view member = trimBlanks(field.substr(0, comma));
    // Moves past this member before the checks below, so each continue goes on to the next one.
    // After the last member the field is empty and the loop ends.
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    const std::size_t eq = member.find('=');
    if (eq == std::string_view::npos) continue;
    if (!equalFoldASCII(trimBlanks(member.substr(0, eq)), "sha-256")) continue;
    std::string_view value = trimBlanks(member.substr(eq + 1));
    // The first sha-256 member decides: when it is malformed, later ones aren't tried.
    if (value.size() < 2 || value.front() != ':' || value.back() != ':') return std::nullopt;
    auto bytes = base64Decode(value.substr(1, value.size() - 2));
    if (!bytes || bytes->size() != 32) return std::nullopt;
    Sha256Digest out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
  }
  return std::nullopt;
}

}  // namespace ravlo::os
