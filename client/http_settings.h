// The settings of the program's two HTTP clients, side by side: the file
// service's client and the client that downloads URL items.
#pragma once

#include "net/client.h"

namespace ravlo {

// The idle limit of an exchange in seconds (0: none): TEXT when it is a whole
// number of seconds (digits only), else the default of 60.
long parseIdleTimeout(const char* text);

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
// on which no byte moved for the limit set by RAVLO_IDLE_TIMEOUT, and try a
// request again as many times as RAVLO_RETRIES says (both parsed as above). The service's client
// speaks HTTP/1.1 only, never uses a proxy, has no TLS handshake limit, keeps one idle connection
// per batch worker without age limit, and fails a 301, 302 or 303 that would turn an upload or a
// deletion into a GET. The download client takes HTTP/2 when offered, honours
// the proxy variables, allows 10 s for the TLS handshake and keeps up to 100
// idle connections for 90 s.
net::ClientSettings httpClientSettings(HttpClientRole role);

}  // namespace ravlo
