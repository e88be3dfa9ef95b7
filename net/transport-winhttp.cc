// The transport on WinHTTP: one session handle per transport, kept for the
// whole run. WinHTTP pools the session's connections itself, so connections
// are reused across requests and threads.
#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/format.h"
#include "net/gunzip.h"
#include "net/proxy.h"
#include "net/transport.h"
#include "net/url.h"
#include "os/wide-win32.h"

// Options of newer systems that older SDK headers lack.
#ifndef WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL
#define WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL 133
#endif
#ifndef WINHTTP_PROTOCOL_FLAG_HTTP2
#define WINHTTP_PROTOCOL_FLAG_HTTP2 0x1
#endif
#ifndef WINHTTP_OPTION_TCP_KEEPALIVE
#define WINHTTP_OPTION_TCP_KEEPALIVE 152
#endif

namespace ravlo::net {

struct Transport {
  TransportSettings settings;
  HINTERNET session = nullptr;

  ~Transport() {
    if (session != nullptr) WinHttpCloseHandle(session);
  }
};

void TransportDeleter::operator()(Transport* transport) const {
  delete transport;
}

namespace {

// Closes a WinHTTP handle on every way out.
struct Handle {
  HINTERNET h = nullptr;
  Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// Whether ERR is a time-out: WinHTTP's own code, or the socket's
// (WSAETIMEDOUT), which some WinHTTP implementations pass on.
bool isTimeout(DWORD err) {
  return err == ERROR_WINHTTP_TIMEOUT || err == 10060;
}

// A short cause for a WinHTTP or system error code. A time-out is the idle
// limit's (IDLE_SECONDS) unless it hit while connecting.
std::string describe(DWORD err, const URL& url, long idleSeconds = 0) {
  if (isTimeout(err)) {
    if (idleSeconds > 0) return format("idle for %d s", idleSeconds);
    return "i/o timeout";
  }
  switch (err) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "Could not resolve host: " + hostName(url);
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "connect: the connection was refused or could not be made";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connection reset";
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "unsupported protocol scheme";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "malformed HTTP response";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "tls: certificate verification or handshake failed";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "tls: the server asks for a client certificate";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "operation cancelled";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "out of memory";
  }
  return format("WinHTTP error %d", static_cast<int>(err));
}

// Where a passing fault cut the exchange, if ERR is one: refused, timed out,
// reset or answered with nothing. CONNECTING: while the connection was made
// or the head sent; SENT_WHOLE: after the last byte of the body was written.
Cut cutOf(DWORD err, bool connecting, bool sentWhole) {
  const Cut sending = connecting || !sentWhole ? Cut::kBeforeSent : Cut::kAfterSent;
  if (err == ERROR_WINHTTP_CANNOT_CONNECT) return Cut::kBeforeSent;
  if (isTimeout(err) || err == ERROR_WINHTTP_CONNECTION_ERROR ||
      err == ERROR_WINHTTP_INVALID_SERVER_RESPONSE) {
    return sending;
  }
  return Cut::kNone;
}

// The head of the final reply: its status and its header lines.
Result<Reply> readHead(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return Error{"malformed HTTP response"};
  }
  Reply reply;
  reply.status = static_cast<int>(status);

  size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                      &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring reason(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(reason.size() * sizeof(wchar_t));
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                          reason.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    reason.resize(size / sizeof(wchar_t));
    reply.reason = std::string(trimBlanks(os::fromWide(reason)));
  }

  size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return reply;
  }
  raw.resize(size / sizeof(wchar_t));
  const std::string text = os::fromWide(raw);
  // The first line is the status line; an empty line ends the head.
  std::size_t at = text.find("\r\n");
  while (at != std::string::npos && at + 2 < text.size()) {
    const std::size_t start = at + 2;
    at = text.find("\r\n", start);
    std::string_view line(text.data() + start,
                          (at == std::string::npos ? text.size() : at) - start);
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    reply.headers.push_back({std::string(trimBlanks(line.substr(0, colon))),
                             std::string(trimBlanks(line.substr(colon + 1)))});
  }
  return reply;
}

// The request's own header lines, "Name: value\r\n" each.
std::wstring headerBlock(const Headers& headers) {
  std::string block;
  for (const auto& header : headers) {
    block += header.name;
    block += ": ";
    block += header.value;
    block += "\r\n";
  }
  return os::toWide(block);
}

// Sends the request line, the head and the whole body, its bytes taken from
// LIMIT when there is one. SOURCE_ERROR is set when the body source failed;
// CONNECTING when the connection could not be made or the head not sent.
bool sendRequest(HINTERNET request, const Request& r, const std::wstring& headers, RateLimit* limit,
                 std::string& sourceError, bool& connecting) {
  // A body of 4 GiB or more has its Content-Length among HEADERS.
  const std::uint64_t length = r.body != nullptr ? r.body->length : 0;
  const DWORD total =
      length < MAXDWORD ? static_cast<DWORD>(length) : WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH;
  if (!WinHttpSendRequest(
          request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, total, 0)) {
    connecting = true;
    return false;
  }
  if (r.body == nullptr) return true;
  std::uint64_t left = r.body->length;
  std::string buf(64 * 1024, '\0');
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
    // Each write has the idle limit of its own, so the wait here is not idle.
    if (limit != nullptr) want = limit->take(want);
    auto got = r.body->read(buf.data(), want);
    if (!got) {
      sourceError = got.error();
      return false;
    }
    if (*got == 0 || *got > want) {
      sourceError = "request body does not match its declared length";
      return false;
    }
    DWORD put = 0;
    if (!WinHttpWriteData(request, buf.data(), static_cast<DWORD>(*got), &put)) return false;
    left -= *got;
  }
  return true;
}

// Points REQUEST at the proxy PROXY_URL ("http://host:port", optionally with
// user and password).
Status useProxy(HINTERNET request, const std::string& proxyURL) {
  auto proxy = parseURL(proxyURL);
  if (!proxy) return Error{proxy.error()};
  if (proxy->scheme != "http") {
    return Error{format("proxyconnect: unsupported proxy scheme %q", proxy->scheme)};
  }
  std::wstring server = os::toWide(proxy->host + ":" + portOrDefault(*proxy));
  WINHTTP_PROXY_INFO info{};
  info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  info.lpszProxy = server.data();
  if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info)) {
    return Error{"proxyconnect: " + describe(GetLastError(), *proxy)};
  }
  if (!proxy->userinfo.empty()) {
    const std::size_t colon = proxy->userinfo.find(':');
    const std::wstring user = os::toWide(proxy->userinfo.substr(0, colon));
    const std::wstring pass =
        colon == std::string::npos ? L"" : os::toWide(proxy->userinfo.substr(colon + 1));
    // Basic credentials set before sending go out with the first request.
    WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                          user.c_str(), pass.c_str(), nullptr);
  }
  return Ok{};
}

}  // namespace

TransportPtr newTransport(const TransportSettings& settings) {
  TransportPtr transport(new Transport);
  transport->settings = settings;
  // No proxy of the system's: a proxy, when any, is set on each request.
  HINTERNET session =
      WinHttpOpen(os::toWide(settings.userAgent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  transport->session = session;
  if (session == nullptr) return transport;  // every exchange then fails

  // Time limits: connecting, and the idle limit as the longest wait for
  // one send or receive (the reply's head included); name resolution has
  // none, as with the other platforms' stack.
  const int connectMs = static_cast<int>(settings.connectTimeoutSeconds * 1000);
  const int idleMs = static_cast<int>(settings.idleTimeoutSeconds * 1000);
  WinHttpSetTimeouts(session, 0, connectMs > 0 ? connectMs : -1, idleMs > 0 ? idleMs : -1,
                     idleMs > 0 ? idleMs : -1);
  DWORD headWait = idleMs > 0 ? static_cast<DWORD>(idleMs) : INFINITE;
  WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headWait, sizeof headWait);

  // Redirects are followed by the caller, which sees each one.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

  if (!settings.http1Only) {
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    WinHttpSetOption(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
  }
  if (settings.keepAliveSeconds > 0) {
    // struct tcp_keepalive: on/off, idle time and interval in milliseconds.
    struct {
      ULONG onoff, time, interval;
    } keepAlive{1, static_cast<ULONG>(settings.keepAliveSeconds * 1000),
                static_cast<ULONG>(settings.keepAliveSeconds * 1000)};
    WinHttpSetOption(session, WINHTTP_OPTION_TCP_KEEPALIVE, &keepAlive, sizeof keepAlive);
  }
  return transport;
}

Status exchange(Transport& transport, const Request& request, const HeadHook& onHead,
                const DataSink& onData) {
  auto url = parseURL(request.url);
  if (!url) return Error{url.error(), ErrorKind::kNoResponse};
  if (transport.session == nullptr) {
    return Error{describe(ERROR_NOT_ENOUGH_MEMORY, *url), ErrorKind::kNoResponse};
  }
  const bool secure = url->scheme == "https";
  const auto port = parseDecimal(portOrDefault(*url));
  if (!port || *port > 65535)
    return Error{format("invalid port %q", url->port), ErrorKind::kNoResponse};
  Handle connection(WinHttpConnect(transport.session, os::toWide(hostName(*url)).c_str(),
                                   static_cast<INTERNET_PORT>(*port), 0));
  if (connection.h == nullptr) return Error{describe(GetLastError(), *url), ErrorKind::kNoResponse};

  std::string target = url->path.empty() ? "/" : url->path;
  if (url->hasQuery) target += "?" + url->query;
  Handle req(WinHttpOpenRequest(connection.h, os::toWide(request.method).c_str(),
                                os::toWide(target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (req.h == nullptr) return Error{describe(GetLastError(), *url), ErrorKind::kNoResponse};

  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  // Never log on to a server or proxy with the user's own credentials.
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(req.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
  if (!request.proxy.empty()) {
    if (auto ok = useProxy(req.h, request.proxy); !ok)
      return Error{ok.error(), ErrorKind::kNoResponse};
  }

  Headers headers = request.headers;
  // gzip is asked for and decoded here, not by WinHTTP, whose decoding not
  // every system has.
  if (transport.settings.gzip && headerValue(headers, "Accept-Encoding").empty()) {
    headers.push_back({"Accept-Encoding", "gzip"});
  }
  if (request.body != nullptr && request.body->length >= MAXDWORD) {
    headers.push_back({"Content-Length", std::to_string(request.body->length)});
  }
  const std::wstring block = headerBlock(headers);

  // A failure to reach the proxy names the proxy.
  const long idle = transport.settings.idleTimeoutSeconds;
  auto noResponse = [&](DWORD err, bool connecting, bool sentWhole) -> Error {
    if (!request.proxy.empty() &&
        (err == ERROR_WINHTTP_CANNOT_CONNECT || err == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
         (connecting && isTimeout(err)))) {
      auto proxy = parseURL(request.proxy);
      return Error{proxyConnectCause(request.proxy, "80", describe(err, proxy ? *proxy : *url)),
                   ErrorKind::kNoResponse, cutOf(err, connecting, sentWhole)};
    }
    return Error{describe(err, *url, connecting ? 0 : idle), ErrorKind::kNoResponse,
                 cutOf(err, connecting, sentWhole)};
  };

  // Once a body has gone out whole, the wait for the reply has the reply
  // limit instead of the idle limit; reading the reply has the idle limit again.
  const long replyLimit = request.body != nullptr ? transport.settings.replyTimeoutSeconds : idle;
  auto setReceiveLimit = [&](long seconds) {
    DWORD ms = seconds > 0 ? static_cast<DWORD>(seconds * 1000) : INFINITE;
    WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
    WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
  };
  if (replyLimit != idle) setReceiveLimit(replyLimit);

  // A kept connection that the server has closed meanwhile makes WinHTTP
  // ask for the request again; the body is then sent from its start.
  std::string sourceError;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0 && request.body != nullptr) {
      if (auto ok = request.body->rewind(); !ok) return Error{ok.error(), ErrorKind::kBodySource};
    }
    bool connecting = false;
    const bool sent = sendRequest(req.h, request, block, transport.settings.sendLimit.get(),
                                  sourceError, connecting);
    if (!sourceError.empty()) return Error{sourceError, ErrorKind::kBodySource};
    if (sent && WinHttpReceiveResponse(req.h, nullptr)) break;
    const DWORD err = GetLastError();
    if (err == ERROR_WINHTTP_RESEND_REQUEST && attempt < 3) continue;
    if (sent && request.body != nullptr && isTimeout(err)) {
      return Error{replyTimeoutCause(replyLimit), ErrorKind::kReplyTimeout};
    }
    return noResponse(err, connecting, sent);
  }
  if (replyLimit != idle) setReceiveLimit(idle);

  auto reply = readHead(req.h);
  if (!reply) return Error{reply.error(), ErrorKind::kNoResponse};
  if (auto ok = onHead(*reply); !ok) return Error{ok.error(), ErrorKind::kAborted};
  if (request.method == "HEAD") return Ok{};

  // WinHTTP may end a body that the server cut short without an error, so
  // the bytes received are checked against the Content-Length.
  const std::optional<std::uint64_t> expected =
      parseDecimal(headerValue(reply->headers, "Content-Length"));
  std::optional<Gunzip> gunzip;
  if (transport.settings.gzip && isGzipEncoding(headerValue(reply->headers, "Content-Encoding"))) {
    gunzip.emplace();
  }
  std::optional<std::string> sinkError;
  const DataSink deliver = [&](std::string_view piece) -> Status {
    auto ok = onData(piece);
    if (!ok) sinkError = ok.error();
    return ok;
  };
  std::uint64_t received = 0;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(req.h, buf.data(), static_cast<DWORD>(buf.size()), &got)) {
      const DWORD err = GetLastError();
      return Error{describe(err, *url, idle), ErrorKind::kReadBody, cutOf(err, false, true)};
    }
    if (got == 0) break;
    // Each read has the idle limit of its own, so the wait here is not idle.
    if (transport.settings.receiveLimit) transport.settings.receiveLimit->takeAll(got);
    received += got;
    const std::string_view piece(buf.data(), got);
    if (auto ok = gunzip ? gunzip->write(piece, deliver) : deliver(piece); !ok) {
      if (sinkError) return Error{*sinkError, ErrorKind::kAborted};
      return Error{ok.error(), ErrorKind::kReadBody};
    }
  }
  if (expected && received < *expected) {
    return Error{"unexpected EOF", ErrorKind::kReadBody, Cut::kAfterSent};
  }
  if (gunzip) {
    if (auto ok = gunzip->finish(); !ok) return Error{ok.error(), ErrorKind::kReadBody};
  }
  return Ok{};
}

}  // namespace ravlo::net
