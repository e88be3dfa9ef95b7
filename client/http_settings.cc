#include "client/http_settings.h"

#include <algorithm>

#include "base/ascii.h"
#include "client/batch.h"
#include "os/env.h"

namespace ravlo {
namespace {

constexpr const char* kUserAgent = "ravlo-upload/" RAVLO_VERSION;

// TEXT as a whole number up to MAX when it is one (digits only), else FALLBACK.
long parseWholeNumber(const char* text, long fallback, long max) {
  if (text == nullptr || *text == '\0') return fallback;
  long n = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (!isDigitASCII(*c)) return fallback;
    n = std::min(max, n * 10 + (*c - '0'));
  }
  return n;
}

}  // namespace

long parseIdleTimeout(const char* text) {
  // Beyond this the limit is as good as none; it also keeps milliseconds in range.
  return parseWholeNumber(text, 60, 1000000);
}

int parseRetries(const char* text) {
  return static_cast<int>(parseWholeNumber(text, 2, 100));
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
  s.transport.idleTimeoutSeconds = parseIdleTimeout(os::getEnv("RAVLO_IDLE_TIMEOUT").c_str());
  // The service's: one per batch worker. With fewer, workers that finish at
  // the same moment close their connections and the next requests open new
  // ones (over TLS, each a new handshake).
  s.transport.maxIdle = service ? kInFlight : 100;
  s.proxyFromEnvironment = !service;
  s.maxRedirects = 10;
  // An upload or deletion turned into a GET would end as a false success.
  s.keepMethod = service;
  s.retry.retries = parseRetries(os::getEnv("RAVLO_RETRIES").c_str());
  return s;
}

}  // namespace ravlo
