// Proxy choice of the download client from the values of the variables
// HTTP_PROXY, HTTPS_PROXY and NO_PROXY (or their lower-case forms).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "net/url.h"

namespace ravlo::net {

struct ProxyEnvironment {
  std::string httpProxy;   // for http URLs
  std::string httpsProxy;  // for https URLs
  std::string noProxy;     // hosts reached directly: "*" or a comma-separated list
};

// The proxy URL for a request to TARGET, or "" for a direct connection.
// Hosts matched by NO_PROXY are reached directly. NO_PROXY entries: "*"; a host name, which also
// matches its subdomains; ".name" or "*.name", subdomains only; an IP
// address; an IPv4 range "a.b.c.d/n"; each optionally with ":port". A
// proxy given without a scheme is taken as http.
Result<std::string> proxyFor(const ProxyEnvironment& env, const URL& target);

// Whether PROXY (not empty) is an address proxyFor() can use; the error is
// the one proxyFor() gives, its password hidden.
Status checkProxyAddress(const std::string& proxy);

// TEXT with the password of the proxy address PROXY shown as "***": every
// "user:password@" of PROXY in it reads "user:***@".
std::string hidePassword(std::string text, std::string_view proxy);

// The cause of a failure to reach the proxy PROXY itself:
// "proxyconnect HOST:PORT: CAUSE", with DEFAULT_PORT when PROXY has none.
std::string proxyConnectCause(std::string_view proxy, std::string_view defaultPort,
                              std::string_view cause);

}  // namespace ravlo::net
