/*
 * Wraps OpenSSL digest contexts in owning Hasher objects, and converts bytes to text and back. A
 * digest runs from newHasher through any number of hashData calls to one finishHash, and
 * copyHasher can branch off in between; hashFile runs that sequence over a descriptor. Read errors
 * are returned to the caller, while failing to set up a context or to get random bytes aborts the
 * process.
 */
#include "server/hashing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/base64.h"

namespace ravlo::server {

void Hasher::Free::operator()(evp_md_ctx_st* ctx) const {
  EVP_MD_CTX_free(ctx);
}

Hasher newHasher(HashKind kind) {
  Hasher h{std::unique_ptr<evp_md_ctx_st, Hasher::Free>(EVP_MD_CTX_new())};
  const EVP_MD* md = kind == HashKind::kSha256 ? EVP_sha256() : EVP_sha1();
  if (!h.ctx || EVP_DigestInit_ex(h.ctx.get(), md, nullptr) != 1) std::abort();
  return h;
}

Hasher copyHasher(const Hasher& from) {
  Hasher h{std::unique_ptr<evp_md_ctx_st, Hasher::Free>(EVP_MD_CTX_new())};
  if (!h.ctx || EVP_MD_CTX_copy_ex(h.ctx.get(), from.ctx.get()) != 1) std::abort();
  return h;
}

void hashData(Hasher& hasher, std::string_view data) {
  EVP_DigestUpdate(hasher.ctx.get(), data.data(), data.size());
}

std::string finishHash(Hasher& hasher) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(hasher.ctx.get(), out, &size);
  // The digest is raw bytes that may include zeros, so the length is passed explicitly: 32 for
  // SHA-256, 20 for SHA-1.
  return {reinterpret_cast<char*>(out), size};
}

Status hashFileInto(Hasher& hasher, int fd) {
  std::string buf(256 * 1024, '\0');
  for (off_t at = 0;;) {
    // pread takes its own offset, so the read starts at 0 wherever the descriptor stands and
    // leaves its position unchanged.
    ssize_t n = pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read", std::strerror(errno));
    if (n == 0) return Ok{};
    hashData(hasher, {buf.data(), static_cast<size_t>(n)});
    at += n;
  }
}

Result<std::string> hashFile(int fd, HashKind kind) {
  Hasher hasher = newHasher(kind);
  if (Status st = hashFileInto(hasher, fd); !st) return std::move(st).takeError();
  return finishHash(hasher);
}

std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps the shift from giving a negative index for bytes above 127: 0xaf gives
  // digits 10 and 15, "af".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> hexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string reprDigest(std::string_view sha256) {
  return "sha-256=:" + base64Encode(sha256) + ":";
}

std::string secureRandomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    // Going on would hand out predictable bytes as if they were random.
    std::abort();
  }
  return out;
}

}  // namespace ravlo::server
