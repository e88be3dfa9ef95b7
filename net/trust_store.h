// The roots the libcurl transport trusts when more certificates are given:
// the system's (the TLS library's default file and folder) and those.
#pragma once

#include <openssl/types.h>

#include <mutex>
#include <string>

namespace ravlo::net {

// What a store trusts, and the state of reading its bundle file. It must
// outlive every store made from it: the store keeps no copy (state a store
// owned would leak when the store outlives the crypto library's cleanup at
// exit, which then skips the store's free callbacks).
struct TrustSources {
  std::string extraPem;               // the extra certificates, PEM text
  std::string systemFile;             // the system's bundle of roots; "" for none
  std::string systemFolder;           // the system's hashed folder of roots; "" for none
  X509_LOOKUP* fileReader = nullptr;  // the store's, set by newTrustStore
  std::once_flag fileRead;
};

// A store trusting SOURCES, shared by every connection of a transport; null
// when it can't be made. The extra certificates are held from the start and
// the folder is searched by name; the bundle file, the costliest to parse,
// is read once, when a chain first needs a certificate that neither holds.
// An extra certificate that is not self-signed (an intermediate) may end a
// chain.
X509_STORE* newTrustStore(TrustSources& sources);

}  // namespace ravlo::net
