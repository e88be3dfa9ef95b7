#include "client/http_settings.h"

#include <algorithm>

#include "base/ascii.h"
#include "client/batch.h"
#include "os/env.h"

namespace ravlo {
namespace {

constexpr const char* kUserAgent = "ravlo-upload/" RAVLO_VERSION;

// The limit set by the variable NAME, or DEFAULT_SECONDS.
long timeoutFromEnvironment(const char* name, long defaultSeconds) {
  return parseTimeout(os::getEnv(name).c_str(), defaultSeconds);
}

}  // namespace

long parseTimeout(const char* text, long defaultSeconds) {
  // Beyond this the limit is as good as none; it also keeps milliseconds in range.
  constexpr long kMax = 1000000;
  if (text == nullptr || *text == '\0') return defaultSeconds;
  long seconds = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (!isDigitASCII(*c)) return defaultSeconds;
    seconds = std::min(kMax, seconds * 10 + (*c - '0'));
  }
  return seconds;
}

int parseRetries(const char* text) {
  // At most 100: beyond that a failing request would only keep its item waiting.
  constexpr long kDefault = 2, kMax = 100;
  const long n = parseTimeout(text, kDefault);
  return static_cast<int>(n > kMax ? kMax : n);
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
  s.transport.idleTimeoutSeconds =
      timeoutFromEnvironment("RAVLO_IDLE_TIMEOUT", kDefaultIdleTimeout);
  s.transport.replyTimeoutSeconds =
      timeoutFromEnvironment("RAVLO_REPLY_TIMEOUT", kDefaultReplyTimeout);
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
