/*
 * Runs SHA-256 on an OpenSSL digest context that the object owns through its State. The
 * constructor and finish() both end by way of reset(), so update() finds a context ready for data.
 * A failed library call ends the program, so no method reports errors.
 */
#include <openssl/evp.h>

#include <cstdlib>

#include "os/sha256.h"

namespace ravlo::os {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {

// The library fails only when out of memory; so does the program then.
void check(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (state_->ctx == nullptr) std::abort();
  reset();
}
// Defaulted here, where State is complete, as the unique_ptr needs that to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t n) {
  check(EVP_DigestUpdate(state_->ctx, data, n));
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(state_->ctx, out.data(), &length));
  // A finalized context takes no more data until it is initialized again.
  reset();
  return out;
}

void Sha256::reset() {
  check(EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr));
}

}  // namespace ravlo::os
