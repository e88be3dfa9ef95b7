// Message digests (SHA-256 and SHA-1) computed piece by piece through the
// crypto library, and their texts: lowercase hexadecimal and the
// Repr-Digest field value.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct evp_md_ctx_st;

namespace ravlo::server {

enum class HashKind { kSha256, kSha1 };

// A digest under way. Moves, and copies only through copyHasher.
struct Hasher {
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx;
};

Hasher newHasher(HashKind kind = HashKind::kSha256);

// A hasher in the same state as FROM, for going back to it.
Hasher copyHasher(const Hasher& from);

void hashData(Hasher& hasher, std::string_view data);

// The digest's bytes; the hasher is used up.
std::string finishHash(Hasher& hasher);

// Adds the whole file open as FD, read from its start, to HASHER.
Status hashFileInto(Hasher& hasher, int fd);

// The digest of the whole file open as FD, read from its start.
Result<std::string> hashFile(int fd, HashKind kind = HashKind::kSha256);

std::string hexText(std::string_view bytes);

// The bytes of lowercase or uppercase hexadecimal TEXT; none when malformed.
std::optional<std::string> hexBytes(std::string_view text);

// The Repr-Digest field value of a SHA-256: "sha-256=:<base64>:".
std::string reprDigest(std::string_view sha256);

// Unpredictable bytes for names that must not be guessed.
std::string secureRandomBytes(std::size_t count);

}  // namespace ravlo::server
