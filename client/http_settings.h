// The settings of the program's two HTTP clients, side by side: the file
// service's client and the client that downloads URL items.
#pragma once

#include "client/settings.h"
#include "net/client.h"

namespace ravlo {

enum class HttpClientRole {
  kService,   // the file service's requests
  kDownload,  // the downloads of URL items
};

// The settings of the client for ROLE in a run with SETTINGS. Both send "ravlo-upload/<version>" as
// their User-Agent, ask for gzip, allow 30 s to connect, probe idle
// connections every 30 s, follow up to 10 redirects, and give up an exchange
// on which no byte moved for the idle limit, or that got no reply within the
// reply limit once its body went out, and trust the extra certificate file
// when there is one, and try a request again as many times as the
// settings say (see net/retry.h). The service's client speaks HTTP/1.1 only, never uses a proxy,
// has no TLS handshake limit, keeps one idle connection per batch worker without age limit, and
// fails a 301, 302 or 303 that would turn an upload or a deletion into a GET, and sends the bodies
// of all its requests together at no more than the settings' maxRate (when not 0). The download
// client takes HTTP/2 when offered, honours the proxy settings, allows 10 s for the TLS handshake,
// keeps up to 100 idle connections for 90 s, and receives the bodies of all its replies together
// at no more than maxRate, a cap of its own.
net::ClientSettings httpClientSettings(HttpClientRole role, const Settings& settings);

}  // namespace ravlo
