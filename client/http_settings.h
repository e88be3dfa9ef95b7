// The settings of the program's two HTTP clients, side by side: the file
// service's client and the client that downloads URL items.
#pragma once

#include "net/client.h"

namespace ravlo {

// A time limit in seconds (0: none) from a setting's TEXT: TEXT when it is a
// whole number of seconds (digits only), else DEFAULT_SECONDS.
long parseTimeout(const char* text, long defaultSeconds);

// The defaults of the idle limit (RAVLO_IDLE_TIMEOUT) and of the wait for a
// reply once an upload's body has gone out whole (RAVLO_REPLY_TIMEOUT).
inline constexpr long kDefaultIdleTimeout = 60;
inline constexpr long kDefaultReplyTimeout = 300;

// The extra attempts of a request that failed in a way safe to repeat: TEXT
// when it is a whole number (digits only, at most 100), else the default of 2.
int parseRetries(const char* text);

enum class HttpClientRole {
  kService,   // the file service's requests
  kDownload,  // the downloads of URL items
};

// The settings of the client for ROLE. Both send "ravlo-upload/<version>" as
// their User-Agent, ask for gzip, allow 30 s to connect, probe idle
// connections every 30 s, follow up to 10 redirects, and give up an exchange
// on which no byte moved for the limit set by RAVLO_IDLE_TIMEOUT, or that got
// no reply within the limit set by RAVLO_REPLY_TIMEOUT once its body went out
// (both parsed as above), and try a request again as many times as
// RAVLO_RETRIES says. The service's client speaks HTTP/1.1 only, never uses a proxy, has
// no TLS handshake limit, keeps one idle connection per batch worker without
// age limit, and fails a 301, 302 or 303 that would turn an upload or a
// deletion into a GET. The download client takes HTTP/2 when offered, honours
// the proxy variables, allows 10 s for the TLS handshake and keeps up to 100
// idle connections for 90 s.
net::ClientSettings httpClientSettings(HttpClientRole role);

}  // namespace ravlo
