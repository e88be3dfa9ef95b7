// One HTTP exchange over the platform's HTTP stack: a request out, the
// reply's head to a hook, its body to a sink. Redirects are not followed
// here (see client.h); each platform has its own variant of this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/rate_limit.h"
#include "net/retry.h"

namespace ravlo::net {

// A request body of known length, read in order and readable again from the
// start after rewind().
struct BodySource {
  std::uint64_t length = 0;
  // Fills up to N bytes of BUF and returns how many; never more than what is
  // left of LENGTH. An error ends the exchange and is handed back as it is.
  std::function<Result<std::size_t>(char* buf, std::size_t n)> read;
  // Starts the body again from its first byte.
  std::function<Status()> rewind;
  // Sent at most once per exchange: when a kept connection turns out closed
  // under the request, the exchange fails (a passing cut) instead of the
  // transport sending the body again by itself, so the caller decides what
  // follows.
  bool once = false;
};

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The cause of a kReplyTimeout error. The bodies this program sends are
// files, which the peer may have stored although it never answered.
std::string replyTimeoutCause(long seconds);

// The value of the first header named NAME (letter case ignored), or "".
std::string_view headerValue(const Headers& headers, std::string_view name);

struct Request {
  std::string method;
  std::string url;
  Headers headers;  // sent as given, after the stack's own
  BodySource* body = nullptr;
  std::string proxy;      // proxy URL; empty: connect directly
  WaitAround aroundWait;  // runs each wait before a retry; empty: just wait
};

// The head of a final (non-1xx) reply.
struct Reply {
  int status = 0;
  std::string reason;  // the status line's reason phrase, as sent ("" when none)
  Headers headers;
  std::string url;  // the URL that answered, after redirects (set by send())
};

// Called once with the reply's head, before any byte of its body. An error
// ends the exchange.
using HeadHook = std::function<Status(const Reply& reply)>;
// Called with each piece of the decoded body, in order. An error ends the
// exchange.
using DataSink = std::function<Status(std::string_view chunk)>;

struct TransportSettings {
  bool http1Only = false;           // never offer HTTP/2
  bool gzip = true;                 // ask for gzip and decode it transparently
  std::string userAgent;            // empty: none
  long connectTimeoutSeconds = 30;  // 0: no limit
  long keepAliveSeconds = 30;       // TCP keep-alive probe interval; 0: off
  long tlsHandshakeSeconds = 0;     // 0: no limit of its own
  long idleMaxAgeSeconds = 0;       // 0: idle connections never expire
  // An exchange on which no byte moves in either direction for this long
  // fails with the cause "idle for N s"; 0: no limit.
  long idleTimeoutSeconds = 0;
  // Once the last byte of a request body has left, the wait for the reply's
  // first byte has this limit instead of the idle limit; 0: no limit.
  long replyTimeoutSeconds = 0;
  std::size_t maxIdle = 2;  // idle connections kept for reuse
  // A PEM file of certificates trusted beside the system's roots; empty:
  // none.
  std::string extraCertFile;
  // The caps that request bodies take their bytes from before they leave,
  // and reply bodies as they arrive, each shared by every exchange of the
  // transport; null: none. Waiting for them does not count as idle.
  std::shared_ptr<RateLimit> sendLimit;
  std::shared_ptr<RateLimit> receiveLimit;
};

// A connection pool with its settings; safe to use from many threads, and
// shared by the clients that hold it.
struct Transport;
struct TransportDeleter {
  void operator()(Transport* transport) const;
};
using TransportPtr = std::shared_ptr<Transport>;  // made with TransportDeleter

TransportPtr newTransport(const TransportSettings& settings);

// Performs one exchange of REQUEST; the reply is handed to ON_HEAD and
// ON_DATA. A body of length N goes out with "Content-Length: N" and never
// in chunks; requests carry no "Expect: 100-continue". An error says where
// the exchange failed by its kind: kNoResponse (no reply head: bad URL,
// connection, TLS, protocol) and kReadBody (the head arrived, reading the
// body failed) with the cause as text; kReplyTimeout (the body went out
// whole and no reply came within the reply limit) with the cause
// replyTimeoutCause(); kBodySource (BODY's read or rewind
// failed) and kAborted (ON_HEAD or ON_DATA failed) with that function's
// error text unchanged. A kNoResponse or kReadBody error caused by a passing
// fault (refused, reset, closed, timed out) says by its Cut whether the
// whole request had gone out.
Status exchange(Transport& transport, const Request& request, const HeadHook& onHead,
                const DataSink& onData);

}  // namespace ravlo::net
