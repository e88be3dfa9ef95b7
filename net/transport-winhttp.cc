// The transport on WinHTTP: one session handle per transport, kept for the
// whole run. WinHTTP pools the session's connections itself, so connections
// are reused across requests and threads.
#include <windows.h>
// windows.h first: winhttp.h and wincrypt.h need its types.
#include <wincrypt.h>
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
#include "os/file.h"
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
  HCERTSTORE extraCerts = nullptr;  // the extra file's certificates; null: none

  ~Transport() {
    if (session != nullptr) WinHttpCloseHandle(session);
    if (extraCerts != nullptr) CertCloseStore(extraCerts, 0);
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

// Whether ERR is WinHTTP refusing the server's certificate (or failing the
// handshake: some implementations give that for a refused certificate too).
bool isSecureFailure(DWORD err) {
  return err == ERROR_WINHTTP_SECURE_FAILURE || err == ERROR_WINHTTP_SECURE_INVALID_CA ||
         err == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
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

// A store of the certificates of the PEM text PEM; null when it holds none.
HCERTSTORE loadCertificates(std::string_view pem) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (store == nullptr) return nullptr;
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  bool any = false;
  for (std::size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string_view::npos) break;
    const std::string_view block = pem.substr(at, end + kEnd.size() - at);
    at = end + kEnd.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::string der(size, '\0');
    auto* bytes = reinterpret_cast<BYTE*>(der.data());
    if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, bytes, &size, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, bytes, size,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      any = true;
    }
  }
  if (!any) {
    CertCloseStore(store, 0);
    return nullptr;
  }
  return store;
}

// Whether CERT, the certificate a server sent, is good for HOST: its chain,
// with the intermediates the server sent or EXTRA holds, ends at a root of
// the system's or at one of EXTRA's, and passes the system's SSL policy for
// HOST (names, dates, usage), as WinHTTP's own check does.
bool trustedWithExtra(PCCERT_CONTEXT cert, HCERTSTORE extra, std::wstring host) {
  HCERTSTORE more = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (more == nullptr) return false;
  CertAddStoreToCollection(more, cert->hCertStore, 0, 0);
  CertAddStoreToCollection(more, extra, 0, 0);
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usage = serverAuth;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &usage;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const bool built =
      CertGetCertificateChain(nullptr, cert, nullptr, more, &para, 0, nullptr, &chain);
  CertCloseStore(more, 0);
  if (!built) return false;

  // A root the system doesn't trust is accepted when it is one of EXTRA's,
  // and nothing else is wrong with the chain.
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  PCCERT_CONTEXT own =
      CertFindCertificateInStore(extra, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
  const DWORD status = chain->TrustStatus.dwErrorStatus;
  const bool ownRoot = own != nullptr && status == CERT_TRUST_IS_UNTRUSTED_ROOT;
  if (own != nullptr) CertFreeCertificateContext(own);
  bool trusted = false;
  if (status == CERT_TRUST_NO_ERROR || ownRoot) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = host.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = ownRoot ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    trusted = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &verdict) &&
              verdict.dwError == 0;
  }
  CertFreeCertificateChain(chain);
  return trusted;
}

// Leaves a connection to the server of CONNECTION among the session's kept
// ones when the server's certificate passes trustedWithExtra(), by a HEAD
// request of TARGET that carries nothing of the caller's; returns whether
// it did. WinHTTP can't be stopped between the handshake and the request
// head, so a request with the caller's headers never goes out on a
// connection it was told to take on trust: it goes out checked by WinHTTP
// alone, on a new connection or on a kept one like this. (A server that
// closes its connection after each reply is refused.)
bool keepTrustedConnection(const Transport& transport, HINTERNET connection,
                           const std::wstring& target, const URL& url, const std::string& proxy) {
  Handle probe(WinHttpOpenRequest(connection, L"HEAD", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (probe.h == nullptr) return false;
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(probe.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(probe.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
  if (!proxy.empty() && !useProxy(probe.h, proxy)) return false;
  // The root is checked below, against the extra certificates too.
  DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  if (!WinHttpSetOption(probe.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags) ||
      !WinHttpSendRequest(probe.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          0)) {
    return false;
  }
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!WinHttpQueryOption(probe.h, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) ||
      cert == nullptr) {
    return false;
  }
  const bool trusted = trustedWithExtra(cert, transport.extraCerts, os::toWide(hostName(url)));
  CertFreeCertificateContext(cert);
  // A refused connection is closed with the handle, its reply unread, so it
  // is never kept; a trusted one is kept once its reply has been read.
  if (!trusted || !WinHttpReceiveResponse(probe.h, nullptr)) return false;
  char buf[512];
  DWORD got = 0;
  while (WinHttpReadData(probe.h, buf, sizeof buf, &got) && got > 0) {
  }
  return true;
}

}  // namespace

TransportPtr newTransport(const TransportSettings& settings) {
  TransportPtr transport(new Transport, TransportDeleter{});
  transport->settings = settings;
  if (!settings.extraCertFile.empty()) {
    // Checked when the settings were read; a file gone since trusts nothing more.
    constexpr std::size_t kMaxCertFile = 64 << 20;
    auto pem = os::readWholeFile(settings.extraCertFile, kMaxCertFile);
    if (pem) transport->extraCerts = loadCertificates(*pem);
  }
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
  const std::wstring wideTarget = os::toWide(target);
  Handle req(WinHttpOpenRequest(connection.h, os::toWide(request.method).c_str(),
                                wideTarget.c_str(), nullptr, WINHTTP_NO_REFERER,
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
  bool madeTrusted = false;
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
    if (err == ERROR_WINHTTP_RESEND_REQUEST && attempt < 3) {
      // The kept connection was closed under the request: a body sent once
      // is not sent again here, the caller decides.
      if (request.body != nullptr && request.body->once) {
        return noResponse(ERROR_WINHTTP_CONNECTION_ERROR, connecting, sent);
      }
      continue;
    }
    // A certificate that WinHTTP refused may chain up to an extra
    // certificate; the request is then sent again on a connection checked
    // against those too.
    if (connecting && secure && transport.extraCerts != nullptr && isSecureFailure(err) &&
        !madeTrusted) {
      madeTrusted = true;
      if (keepTrustedConnection(transport, connection.h, wideTarget, *url, request.proxy)) continue;
    }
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
