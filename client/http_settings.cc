#include "client/http_settings.h"

namespace ravlo {
namespace {

constexpr const char* kUserAgent = "ravlo-upload/" RAVLO_VERSION;

}  // namespace

net::ClientSettings httpClientSettings(HttpClientRole role, const Settings& settings) {
  const bool service = role == HttpClientRole::kService;
  net::ClientSettings s;
  s.transport.http1Only = service;
  s.transport.gzip = true;
  s.transport.userAgent = kUserAgent;
  s.transport.connectTimeoutSeconds = 30;
  s.transport.keepAliveSeconds = 30;
  s.transport.tlsHandshakeSeconds = service ? 0 : 10;
  s.transport.idleMaxAgeSeconds = service ? 0 : 90;
  s.transport.idleTimeoutSeconds = settings.idleTimeoutSeconds;
  s.transport.extraCertFile = settings.extraCertFile;
  s.transport.replyTimeoutSeconds = settings.replyTimeoutSeconds;
  // The service's: one per batch worker. With fewer, workers that finish at
  // the same moment close their connections and the next requests open new
  // ones (over TLS, each a new handshake).
  s.transport.maxIdle = service ? settings.transfers : 100;
  if (!service) s.proxies = settings.proxies;
  s.maxRedirects = 10;
  // An upload or deletion turned into a GET would end as a false success.
  s.keepMethod = service;
  s.retry.retries = settings.retries;
  // Uploads and downloads each have a cap of the run's figure of their own.
  if (settings.maxRate > 0) {
    auto limit = std::make_shared<net::RateLimit>(settings.maxRate, net::steadyRateClock());
    (service ? s.transport.sendLimit : s.transport.receiveLimit) = std::move(limit);
  }
  return s;
}

}  // namespace ravlo
