// An HTTP client: the transport plus what both platform variants share:
// URL checks, the proxy choice, redirect following and the error texts.
#pragma once

#include "net/proxy.h"
#include "net/retry.h"
#include "net/transport.h"

namespace ravlo::net {

struct ClientSettings {
  TransportSettings transport;
  ProxyEnvironment proxies;  // all empty: always connect directly
  int maxRedirects = 10;
  // A 301, 302 or 303 that would turn a method other than GET and HEAD into
  // a GET fails the exchange instead of being followed.
  bool keepMethod = false;
  RetryPolicy retry;  // empty sleep or random: the system's
  // Tells whether a reply body is the peer's own refusal, which a retry
  // would only repeat; empty: none is.
  std::function<bool(std::string_view body)> isRefusal;
};

struct Client {
  TransportPtr transport;
  ProxyEnvironment proxies;
  int maxRedirects = 10;
  bool keepMethod = false;
  RetryPolicy retry;
  std::function<bool(std::string_view body)> isRefusal;
};

Client newClient(const ClientSettings& settings);

// Sends REQUEST and follows redirects (301, 302, 303, 307 and 308 with a
// Location): 301, 302 and 303 turn any method but GET and HEAD into a GET
// without body and Content-Type (or, with keepMethod, fail with the cause
// `redirect 301 to "URL" would change the method to GET`); 307 and 308
// repeat the method and the body, which is rewound first. Only the final reply reaches ON_HEAD and
// ON_DATA, with the URL that answered in Reply::url. A kNoResponse or
// kReplyTimeout error reads like `Post "http://host/path": cause`: the original method
// with only its first letter capital, the URL of the request that failed, and the cause; after the
// last allowed redirect the cause is "stopped after 10 redirects". Errors carry the kinds of
// exchange() (see transport.h).
//
// Each exchange is tried again as retryDelay() (retry.h) says, after its
// wait, with REQUEST's body rewound; the last attempt's outcome is the one
// returned, so a failure reads as it would without retries. A reply that
// will be tried again never reaches ON_HEAD. ON_HEAD may thus be called
// more than once: each call starts the body afresh. A GET whose 200 reply
// offered "Accept-Ranges: bytes" with an ETag or a Last-Modified, and no
// Content-Encoding, is continued after a cut with "Range: bytes=N-" and
// "If-Range": a 206 with the matching Content-Range goes on with the body
// without a new ON_HEAD call, a 200 starts it over.
Status send(const Client& client, Request request, const HeadHook& onHead, const DataSink& onData);

// How error texts name a request: `Post "http://host/path"`, the method
// with only its first letter capital and the URL with any password hidden.
std::string requestLabel(std::string_view method, std::string_view url);

// ERROR with the text of where an exchange failed in front: NO_RESPONSE
// for kNoResponse and kReplyTimeout, READ_BODY for kReadBody. The errors of the caller's own
// body source and hooks already say what failed and pass unchanged.
Error withFailurePrefix(Error error, std::string_view noResponse, std::string_view readBody);

}  // namespace ravlo::net
