#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstdlib>

#include "os/sha256.h"

namespace ravlo::os {

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

namespace {

// The system fails only when out of memory; so does the program then.
void check(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) std::abort();
}

BCRYPT_ALG_HANDLE algorithm() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    check(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    return h;
  }();
  return handle;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  reset();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t n) {
  // BCryptHashData takes at most 4 GiB at a time.
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  while (n > 0) {
    const ULONG piece = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    check(BCryptHashData(state_->hash, p, piece, 0));
    p += piece;
    n -= piece;
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  check(BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0));
  // A finished hash takes no more data: a new one starts.
  reset();
  return out;
}

void Sha256::reset() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  check(BCryptCreateHash(algorithm(), &state_->hash, nullptr, 0, nullptr, 0, 0));
}

}  // namespace ravlo::os
