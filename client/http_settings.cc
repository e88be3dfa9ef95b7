#include "client/http_settings.h"

#include <algorithm>

#include "base/ascii.h"
#include "client/batch.h"
#include "os/env.h"

namespace ravlo {
namespace {

constexpr const char* kUserAgent = "ravlo-upload/" RAVLO_VERSION;

long idleTimeoutFromEnvironment() {
  return parseIdleTimeout(os::getEnv("RAVLO_IDLE_TIMEOUT").c_str());
}

}  // namespace

long parseIdleTimeout(const char* text) {
  constexpr long kDefault = 60;
  // Beyond this the limit is as good as none; it also keeps milliseconds in range.
  constexpr long kMax = 1000000;
  if (text == nullptr || *text == '\0') return kDefault;
  long seconds = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (!isDigitASCII(*c)) return kDefault;
    seconds = std::min(kMax, seconds * 10 + (*c - '0'));
  }
  return seconds;
}

net::ClientSettings httpClientSettings(HttpClientRole role) {
  const bool service = role == HttpClientRole::kService;
  net::ClientSettings s;
  s.transport.http1Only = service;
  s.transport.gzip = true;
  s.transport.userAgent = kUserAgent;
  s.transport.connectTimeoutSeconds = 30;
  s.transport.keepAliveSeconds = 30;
  s.transport.tlsHandshakeSeconds = service ? 0 : 10;
  s.transport.idleMaxAgeSeconds = service ? 0 : 90;
  s.transport.idleTimeoutSeconds = idleTimeoutFromEnvironment();
  // The service's: one per batch worker. With fewer, workers that finish at
  // the same moment close their connections and the next requests open new
  // ones (over TLS, each a new handshake).
  s.transport.maxIdle = service ? kInFlight : 100;
  s.proxyFromEnvironment = !service;
  s.maxRedirects = 10;
  // An upload or deletion turned into a GET would end as a false success.
  s.keepMethod = service;
  return s;
}

}  // namespace ravlo
