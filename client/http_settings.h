// The settings of the program's two HTTP clients, side by side: the file
// service's client and the client that downloads URL items.
#pragma once

#include "net/client.h"

namespace ravlo {

// The idle limit of an exchange in seconds (0: none): TEXT when it is a whole
// number of seconds (digits only), else the default of 60.
long parseIdleTimeout(const char* text);

// The file service's client: HTTP/1.1 only, never a proxy, a 30 s connect
// limit and no TLS handshake limit, idle connections kept without age limit,
// one per batch worker, up to 10 redirects, and a 301, 302 or 303 that would
// turn an upload or a deletion into a GET fails instead.
net::ClientSettings serviceClientSettings();

// The download client: HTTP/2 when offered, the proxy variables honoured, a
// 30 s connect limit and a 10 s TLS handshake limit, up to 100 idle
// connections kept for 90 s, up to 10 redirects.
//
// Both send "ravlo-upload/<version>" as their User-Agent, ask for gzip, probe
// idle connections every 30 s and give up an exchange on which no byte moved
// for the limit set by RAVLO_IDLE_TIMEOUT (parsed as above).
net::ClientSettings downloadClientSettings();

}  // namespace ravlo
