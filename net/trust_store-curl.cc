#include "net/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <mutex>

namespace ravlo::net {
namespace {

// Where a store keeps its TrustSources; -1 when the library can't give a place.
int sourcesIndex() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Reads the bundle file of the store CTX verifies with, if not read yet. Its
// certificates join the store's, so every later search sees them.
void readSystemFile(X509_STORE_CTX* ctx) {
  auto* sources = static_cast<TrustSources*>(
      X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(ctx), sourcesIndex()));
  std::call_once(sources->fileRead, [sources] {
    // A missing or unreadable file trusts nothing from it, as in the
    // library's own loading, and leaves no error behind for the handshake.
    ERR_set_mark();
    X509_LOOKUP_load_file(sources->fileReader, sources->systemFile.c_str(), X509_FILETYPE_PEM);
    ERR_pop_to_mark();
  });
}

// The store's search for the issuer of CERT, the first thing a chain asks
// of it (before whether CERT itself is trusted). A name found among the held
// certificates answers without asking the lookups, even when none of those
// issued CERT; so a miss, not an unknown name, is what calls for the file.
int getIssuer(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
  const int found = X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
  if (found != 0) return found;
  readSystemFile(ctx);
  return X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
}

bool addSystemFile(X509_STORE* store, TrustSources& sources) {
  const int index = sourcesIndex();
  sources.fileReader = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  if (index < 0 || sources.fileReader == nullptr ||
      X509_STORE_set_ex_data(store, index, &sources) != 1) {
    return false;
  }
  X509_STORE_set_get_issuer(store, getIssuer);
  return true;
}

}  // namespace

X509_STORE* newTrustStore(TrustSources& sources) {
  X509_STORE* store = X509_STORE_new();
  BIO* bio = BIO_new_mem_buf(sources.extraPem.data(), static_cast<int>(sources.extraPem.size()));
  if (store == nullptr || bio == nullptr ||
      (!sources.systemFile.empty() && !addSystemFile(store, sources))) {
    X509_STORE_free(store);
    BIO_free(bio);
    return nullptr;
  }
  // A missing folder trusts nothing from it, as in the library's own loading.
  if (!sources.systemFolder.empty()) X509_STORE_load_path(store, sources.systemFolder.c_str());
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // one already there stays
    X509_free(cert);
  }
  // The end of the text leaves an error behind.
  ERR_clear_error();
  BIO_free(bio);
  // As the library sets its own store.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  return store;
}

}  // namespace ravlo::net
