// The roots the libcurl transport trusts when more certificates are given:
// the system's (the TLS library's default file and folder) and those.
#pragma once

#include <openssl/types.h>

#include <string>

namespace ravlo::net {

struct TrustSources {
  std::string extraPem;      // the extra certificates, PEM text
  std::string systemFile;    // the system's bundle of roots; "" for none
  std::string systemFolder;  // the system's hashed folder of roots; "" for none
};

// A store trusting SOURCES, shared by every connection of a transport; null
// when it can't be made. The extra certificates are held from the start and
// the folder is searched by name; the bundle file, the costliest to parse,
// is read once, when a chain first needs a certificate that neither holds.
// An extra certificate that is not self-signed (an intermediate) may end a
// chain.
X509_STORE* newTrustStore(const TrustSources& sources);

}  // namespace ravlo::net
