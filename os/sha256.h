// SHA-256 through the system's own implementation: OpenSSL's libcrypto on
// POSIX, CNG (BCrypt) on Windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ravlo::os {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A running SHA-256; fed in pieces, read once at the end. Move-only.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t n);
  // The digest of everything fed since the start or the last reset(); the
  // hash then starts again from nothing.
  Sha256Digest finish();
  // Starts again from nothing.
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// DIGEST as 64 lowercase hex digits.
std::string digestHex(const Sha256Digest& digest);

// 64 hex digits (either letter case) as a digest; nothing for anything else.
std::optional<Sha256Digest> parseDigestHex(std::string_view hex);

// The "sha-256" member of a Repr-Digest field value
// (`sha-256=:<base64 of the 32 bytes>:`, among others separated by commas);
// nothing when there is none or it is malformed.
std::optional<Sha256Digest> reprDigestSha256(std::string_view field);

}  // namespace ravlo::os
