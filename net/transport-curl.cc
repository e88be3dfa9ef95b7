// The transport on libcurl: a small pool of easy handles, each keeping at
// most one connection open, so connections are reused across requests.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/ascii.h"
#include "net/proxy.h"
#include "net/transport.h"
#include "net/trust_store.h"
#include "os/file.h"

#if __has_include(<linux/sockios.h>)
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace ravlo::net {

struct Transport {
  TransportSettings settings;
  // With extra certificates (the file's PEM text, read once): the system's
  // roots (the library's own default file and folder) and those, in one
  // store made at the first TLS connection and shared by every connection
  // after it.
  TrustSources trustSources;
  std::once_flag trustOnce;
  X509_STORE* trust = nullptr;
  std::mutex mutex;
  std::vector<CURL*> idle;  // guarded by mutex

  ~Transport() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    X509_STORE_free(trust);
  }
};

void TransportDeleter::operator()(Transport* transport) const {
  delete transport;
}

namespace {

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* acquire(Transport& t) {
  {
    std::lock_guard lock(t.mutex);
    if (!t.idle.empty()) {
      CURL* handle = t.idle.back();
      t.idle.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void release(Transport& t, CURL* handle) {
  // Forget this exchange's callbacks and buffers; the connection stays, and
  // its socket is noted for the next exchange's idle check.
  curl_socket_t kept = CURL_SOCKET_BAD;
  curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &kept);
  curl_easy_reset(handle);
  curl_easy_setopt(handle, CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<intptr_t>(kept)));
  {
    std::lock_guard lock(t.mutex);
    if (t.idle.size() < t.settings.maxIdle) {
      t.idle.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

// The state of one exchange, shared with curl's callbacks.
struct Exchange {
  const Request* request = nullptr;
  const HeadHook* onHead = nullptr;
  const DataSink* onData = nullptr;
  CURL* handle = nullptr;
  long tlsLimitSeconds = 0;
  long idleLimitSeconds = 0;
  long replyLimitSeconds = 0;
  RateLimit* sendLimit = nullptr;     // what the body's bytes are taken from; null: no cap
  RateLimit* receiveLimit = nullptr;  // what the reply's bytes are taken from; null: no cap
  std::chrono::steady_clock::time_point started;
  // When a byte last moved, and the byte counts seen then.
  std::chrono::steady_clock::time_point lastMoved;
  // When the kernel was last asked for the unsent bytes.
  std::chrono::steady_clock::time_point lastAsked;
  curl_off_t seenDown = 0;
  curl_off_t seenUp = 0;
  long seenQueued = 0;
  // The connection's socket: the kept one noted by release(), or a new one
  // reported to onSocket.
  curl_socket_t socket = CURL_SOCKET_BAD;

  Reply reply;
  bool headStarted = false;  // a byte of the reply's head has arrived
  bool headDone = false;
  // When the whole request body had left, while no reply byte has come.
  std::optional<std::chrono::steady_clock::time_point> bodyGone;
  bool replyTimedOut = false;
  std::uint64_t sent = 0;
  std::optional<std::string> wholeBody;    // a small body, read before sending
  std::optional<std::string> sourceError;  // the body source's text
  std::optional<std::string> hookError;    // the hook's or the sink's text
  std::optional<std::string> cause;        // a failure noticed by us, not by curl
};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Collects the head line by line; a status line starts a new head (after
// 1xx replies), the empty line ends it.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t total = size * count;
  ex.lastMoved = std::chrono::steady_clock::now();  // head bytes count as moving
  ex.headStarted = true;
  if (ex.headDone) return total;  // trailers of a chunked body
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    ex.reply = Reply{};
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      int status = 0;
      for (char c : line.substr(space + 1, 3)) {
        if (!isDigitASCII(c)) break;
        status = status * 10 + (c - '0');
      }
      ex.reply.status = status;
      // "HTTP/1.1 503 Service Unavailable": what follows the code.
      if (line.size() > space + 5) ex.reply.reason = trimmed(line.substr(space + 5));
    }
    return total;
  }
  if (line.empty()) {
    if (ex.reply.status < 200) return total;  // an interim reply; the real one follows
    ex.headDone = true;
    if (auto ok = (*ex.onHead)(ex.reply); !ok) {
      ex.hookError = ok.error();
      return 0;
    }
    return total;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !ex.reply.headers.empty()) {
    auto& value = ex.reply.headers.back().value;
    value += ' ';
    value += trimmed(line);
    return total;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    ex.reply.headers.push_back({std::string(trimmed(line.substr(0, colon))),
                                std::string(trimmed(line.substr(colon + 1)))});
  }
  return total;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t total = size * count;
  if (RateLimit* limit = ex.receiveLimit) {
    // Until the bytes have had their time, nothing more is read: the peer
    // is held back by the connection's window.
    limit->takeAll(total);
    ex.lastMoved = std::chrono::steady_clock::now();
  }
  if (auto ok = (*ex.onData)(std::string_view(data, total)); !ok) {
    ex.hookError = ok.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return total;
}

size_t onReadBody(char* buf, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  BodySource& body = *ex.request->body;
  const std::uint64_t left = body.length - ex.sent;
  size_t want = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
  if (want == 0) return 0;
  if (RateLimit* limit = ex.sendLimit) {
    want = limit->take(want);
    // The program, not the peer, was the one waiting.
    ex.lastMoved = std::chrono::steady_clock::now();
  }
  auto got = body.read(buf, want);
  if (!got) {
    ex.sourceError = got.error();
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0 || *got > want) {
    ex.sourceError = "request body does not match its declared length";
    return CURL_READFUNC_ABORT;
  }
  ex.sent += *got;
  return *got;
}

int onSeekBody(void* user, curl_off_t offset, int origin) {
  auto& ex = *static_cast<Exchange*>(user);
  // curl rewinds only to send the body again on a new connection.
  if (offset != 0 || origin != SEEK_SET || ex.request->body->once) return CURL_SEEKFUNC_CANTSEEK;
  if (auto ok = ex.request->body->rewind(); !ok) {
    ex.sourceError = ok.error();
    return CURL_SEEKFUNC_FAIL;
  }
  ex.sent = 0;
  return CURL_SEEKFUNC_OK;
}

// The bytes the kernel still holds to send on the exchange's socket. Their
// number going down shows bytes leaving after curl's last write, as when a
// slow peer drains the end of an upload.
long unsentBytes(const Exchange& ex) {
#ifdef SIOCOUTQ
  int queued = 0;
  if (ex.socket != CURL_SOCKET_BAD && ioctl(ex.socket, SIOCOUTQ, &queued) == 0) return queued;
#else
  (void)ex;
#endif
  return 0;
}

int onSocket(void* user, curl_socket_t fd, curlsocktype) {
  static_cast<Exchange*>(user)->socket = fd;
#ifdef TCP_NOTSENT_LOWAT
  // Keeps little of a large body waiting in the kernel unsent: the program
  // sends the rest itself as the peer's window opens, rather than the peer's
  // acknowledgements sending it on the peer's time. On loopback that was a
  // third of the receiving service's processor time per GB.
  int lowWater = 64 * 1024;
  setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof lowWater);
#endif
  return CURL_SOCKOPT_OK;
}

// Whether the whole request body has left (UP bytes handed to the kernel,
// none of them still queued there) and no byte of the reply has come: the
// peer may be relaying or storing the body before it answers.
bool awaitingReply(const Exchange& ex, curl_off_t up) {
  const BodySource* body = ex.request->body;
  return body != nullptr && !ex.headStarted && static_cast<std::uint64_t>(up) >= body->length &&
         unsentBytes(ex) == 0;
}

// How often a transfer whose counts stand still asks the kernel whether its
// unsent bytes are leaving.
constexpr std::chrono::milliseconds kAskEvery{100};

// Fails an exchange on which no byte has moved for the idle limit, or that
// got no reply within the reply limit once its body had left; and bounds
// the TLS handshake: the time between the TCP connection being up and the
// TLS session being ready.
int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& ex = *static_cast<Exchange*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (awaitingReply(ex, up)) {
    if (!ex.bodyGone) ex.bodyGone = now;
    if (ex.replyLimitSeconds > 0 &&
        now - *ex.bodyGone >= std::chrono::seconds(ex.replyLimitSeconds)) {
      ex.cause = replyTimeoutCause(ex.replyLimitSeconds);
      ex.replyTimedOut = true;
      return 1;
    }
    return 0;  // the reply limit, not the idle limit, rules this wait
  }
  if (ex.idleLimitSeconds > 0) {
    // The kernel is asked only when curl's own counts stand still, at most
    // once per kAskEvery (curl calls here for every piece it sends), and
    // always before the exchange is failed.
    const bool limitReached = now - ex.lastMoved >= std::chrono::seconds(ex.idleLimitSeconds);
    if (down != ex.seenDown || up != ex.seenUp) {
      ex.seenDown = down;
      ex.seenUp = up;
      ex.lastMoved = now;
    } else if (limitReached || now - ex.lastAsked >= kAskEvery) {
      ex.lastAsked = now;
      if (const long queued = unsentBytes(ex); queued != ex.seenQueued) {
        ex.seenQueued = queued;
        ex.lastMoved = now;
      } else if (limitReached) {
        ex.cause = "idle for " + std::to_string(ex.idleLimitSeconds) + " s";
        return 1;
      }
    }
  }
  if (ex.tlsLimitSeconds == 0 || ex.headDone) return 0;
  curl_off_t connected = 0, secured = 0;
  curl_easy_getinfo(ex.handle, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(ex.handle, CURLINFO_APPCONNECT_TIME_T, &secured);
  if (connected == 0 || secured != 0) return 0;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(now - ex.started).count();
  if (elapsed - connected <= ex.tlsLimitSeconds * 1000000) return 0;
  ex.cause = "TLS handshake timeout";
  return 1;
}

// The cause of a failed exchange. With a proxy, the connection that could
// not be made is the proxy's.
std::string describe(CURL* handle, CURLcode code, const char* errbuf, const Request& request) {
  std::string cause = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code);
  if (code == CURLE_COULDNT_CONNECT) {
    long err = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &err);
    if (err != 0) cause = "connect: " + std::system_category().message(static_cast<int>(err));
  }
  if (request.proxy.empty() || (code != CURLE_COULDNT_CONNECT &&
                                code != CURLE_COULDNT_RESOLVE_PROXY && code != CURLE_PROXY)) {
    return cause;
  }
  // curl's default proxy port, 443 for an HTTPS proxy.
  return proxyConnectCause(request.proxy, request.proxy.starts_with("https:") ? "443" : "1080",
                           cause);
}

// Where a passing fault cut the exchange, if CODE is one: refused, timed
// out, reset or closed. What curl has written of the body shows whether the
// whole request went out.
Cut cutOf(CURL* handle, CURLcode code, const Exchange& ex, const Request& request) {
  curl_off_t connected = 0, uploaded = 0;
  curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  const bool sentWhole = request.body != nullptr
                             ? static_cast<std::uint64_t>(uploaded) >= request.body->length
                             : code != CURLE_SEND_ERROR;
  const Cut afterConnect = sentWhole || ex.headDone ? Cut::kAfterSent : Cut::kBeforeSent;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return Cut::kBeforeSent;
    case CURLE_OPERATION_TIMEDOUT:
      return connected == 0 ? Cut::kBeforeSent : afterConnect;
    case CURLE_ABORTED_BY_CALLBACK:  // the idle limit or the TLS handshake's
      if (!ex.cause) return Cut::kNone;
      return connected == 0 || (!ex.headDone && !sentWhole) ? Cut::kBeforeSent : Cut::kAfterSent;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_FAIL_REWIND:  // a body sent once, cut on a kept connection
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return afterConnect;
    default:
      return Cut::kNone;
  }
}

curl_slist* requestHeaders(const Request& request) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  // No "Accept: */*" of curl's own, and no waiting for "100 Continue".
  add("Accept:");
  if (request.body != nullptr) add("Expect:");
  for (const auto& header : request.headers) {
    add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // A body gets no Content-Type unless the caller sets one.
  if (request.body != nullptr && headerValue(request.headers, "Content-Type").empty()) {
    add("Content-Type:");
  }
  return list;
}

// A body up to this size is read whole before the exchange, so that it goes
// out in the same write as the request head: one packet, and over TLS one
// record, instead of two.
constexpr std::uint64_t kWholeBodyMax = 64 << 10;

// A larger body is read and sent in pieces of this size: each piece costs
// one read and a few sends and polls, so a large upload makes about a sixth
// of the system calls of curl's default 64 KiB. Each upload in flight holds
// one of them.
constexpr long kUploadBuffer = 256 << 10;

// Reads all of BODY into OUT.
Status readWhole(BodySource& body, std::string& out) {
  out.resize(static_cast<std::size_t>(body.length));
  for (std::size_t done = 0; done < out.size();) {
    auto got = body.read(out.data() + done, out.size() - done);
    if (!got) return Error{got.error()};
    if (*got == 0 || *got > out.size() - done) {
      return Error{"request body does not match its declared length"};
    }
    done += *got;
  }
  return Ok{};
}

void setMethod(CURL* h, const Request& request, Exchange& ex) {
  if (request.body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (ex.wholeBody) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, ex.wholeBody->data());
    } else {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, onReadBody);
      curl_easy_setopt(h, CURLOPT_READDATA, &ex);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeekBody);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &ex);
      curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->length));
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// Gives SSL_CTX the transport's trust store (DATA), made at the first call.
CURLcode useTrustStore(CURL*, void* sslCtx, void* data) {
  Transport& t = *static_cast<Transport*>(data);
  std::call_once(t.trustOnce, [&t] { t.trust = newTrustStore(t.trustSources); });
  if (t.trust == nullptr) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), t.trust);
  return CURLE_OK;
}

void applySettings(CURL* h, Transport& transport, const Request& request) {
  const TransportSettings& s = transport.settings;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The path goes out as written: "." and ".." segments are not squashed.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                   s.http1Only ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS);
  // An explicit proxy (or none) and no exceptions: the environment is never consulted here.
  curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (s.gzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (!s.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, s.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, s.connectTimeoutSeconds);
  if (s.keepAliveSeconds > 0) {
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, s.keepAliveSeconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, s.keepAliveSeconds);
  }
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                   s.idleMaxAgeSeconds > 0 ? s.idleMaxAgeSeconds : 0x7fffffffL);
  // System roots, plus the certificates of the extra file when there is one:
  // then the library loads no roots of its own for each connection (a file
  // or blob of CAs would replace its default bundle), and every connection
  // shares one store of both.
  if (!transport.trustSources.extraPem.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, useTrustStore);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &transport);
  }
}

}  // namespace

TransportPtr newTransport(const TransportSettings& settings) {
  TransportPtr transport(new Transport, TransportDeleter{});
  transport->settings = settings;
  if (!settings.extraCertFile.empty()) {
    // Checked when the settings were read; a file gone since trusts nothing more.
    constexpr std::size_t kMaxCertFile = 64 << 20;
    auto pem = os::readWholeFile(settings.extraCertFile, kMaxCertFile);
    if (pem) transport->trustSources.extraPem = std::move(*pem);
    initOnce();
    if (CURL* h = curl_easy_init()) {
      char* file = nullptr;
      char* path = nullptr;
      if (curl_easy_getinfo(h, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr)
        transport->trustSources.systemFile = file;
      if (curl_easy_getinfo(h, CURLINFO_CAPATH, &path) == CURLE_OK && path != nullptr)
        transport->trustSources.systemFolder = path;
      curl_easy_cleanup(h);
    }
  }
  return transport;
}

Status exchange(Transport& transport, const Request& request, const HeadHook& onHead,
                const DataSink& onData) {
  Exchange ex;
  if (request.body != nullptr && request.body->length <= kWholeBodyMax) {
    ex.wholeBody.emplace();
    if (auto ok = readWhole(*request.body, *ex.wholeBody); !ok)
      return Error{ok.error(), ErrorKind::kBodySource};
    // It leaves with the head, so its bytes are taken before the exchange.
    if (transport.settings.sendLimit) transport.settings.sendLimit->takeAll(ex.wholeBody->size());
  } else if (request.body != nullptr) {
    ex.sendLimit = transport.settings.sendLimit.get();
  }
  ex.receiveLimit = transport.settings.receiveLimit.get();
  // The library is set up by the first exchange, not when a transport is
  // made: a run that sends nothing (help, completion) never pays for it.
  initOnce();
  CURL* h = acquire(transport);
  if (h == nullptr) return Error{"out of memory", ErrorKind::kNoResponse};

  ex.request = &request;
  ex.onHead = &onHead;
  ex.onData = &onData;
  ex.handle = h;
  void* kept = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_PRIVATE, &kept) == CURLE_OK && kept != nullptr) {
    ex.socket = static_cast<curl_socket_t>(reinterpret_cast<intptr_t>(kept));
  }
  ex.started = ex.lastMoved = std::chrono::steady_clock::now();

  char errbuf[CURL_ERROR_SIZE] = {};
  const TransportSettings& s = transport.settings;
  applySettings(h, transport, request);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (s.tlsHandshakeSeconds > 0 && request.url.starts_with("https:")) {
    ex.tlsLimitSeconds = s.tlsHandshakeSeconds;
  }
  ex.idleLimitSeconds = s.idleTimeoutSeconds;
  if (request.body != nullptr) ex.replyLimitSeconds = s.replyTimeoutSeconds;
  if (ex.tlsLimitSeconds > 0 || ex.idleLimitSeconds > 0 || ex.replyLimitSeconds > 0) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, onSocket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &ex);
  }
  setMethod(h, request, ex);
  curl_slist* headers = requestHeaders(request);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(h);
  Status outcome = Ok{};
  if (ex.sourceError) {
    outcome = Error{*ex.sourceError, ErrorKind::kBodySource};
  } else if (ex.hookError) {
    outcome = Error{*ex.hookError, ErrorKind::kAborted};
  } else if (code != CURLE_OK) {
    std::string cause = ex.cause ? *ex.cause : describe(h, code, errbuf, request);
    const ErrorKind kind = ex.replyTimedOut ? ErrorKind::kReplyTimeout
                           : ex.headDone    ? ErrorKind::kReadBody
                                            : ErrorKind::kNoResponse;
    outcome = Error{std::move(cause), kind, cutOf(h, code, ex, request)};
  } else if (!ex.headDone) {
    outcome = Error{"no reply received", ErrorKind::kNoResponse};
  }

  release(transport, h);
  curl_slist_free_all(headers);
  return outcome;
}

}  // namespace ravlo::net
