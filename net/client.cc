#include "net/client.h"

#include "base/ascii.h"
#include "base/format.h"
#include "net/proxy.h"
#include "net/url.h"

namespace ravlo::net {
namespace {

// "POST" gives "Post".
std::string operationName(std::string_view method) {
  std::string op = lowerASCII(method);
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

}  // namespace

std::string requestLabel(std::string_view method, std::string_view url) {
  return format("%s %s", operationName(method), quote(displayString(url)));
}

namespace {

// A failure before any reply of the request METHOD to URL.
Error noResponse(std::string_view method, std::string_view url, std::string_view cause,
                 ErrorKind kind = ErrorKind::kNoResponse) {
  return Error{format("%s: %s", requestLabel(method, url), cause), kind};
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether A and B are the same origin: scheme, host and port.
bool sameOrigin(const URL& a, const URL& b) {
  return a.scheme == b.scheme && hostName(a) == hostName(b) && portOrDefault(a) == portOrDefault(b);
}

}  // namespace

Client newClient(const ClientSettings& settings) {
  return Client{newTransport(settings.transport), settings.proxies, settings.maxRedirects,
                settings.keepMethod};
}

Status send(const Client& client, Request request, const HeadHook& onHead, const DataSink& onData) {
  // Errors name the method asked for, also after a redirect turned it into a GET.
  const std::string op = request.method;
  int redirects = 0;
  for (;;) {
    auto url = parseURL(request.url);
    if (!url) return noResponse(op, request.url, url.error());
    if (url->scheme != "http" && url->scheme != "https") {
      return noResponse(op, request.url, format("unsupported protocol scheme %q", url->scheme));
    }
    if (url->host.empty()) return noResponse(op, request.url, "no Host in request URL");
    request.url = toString(*url);
    auto proxy = proxyFor(client.proxies, *url);
    if (!proxy) return noResponse(op, request.url, proxy.error());
    request.proxy = std::move(*proxy);

    // A redirect's head and body stay here; only the final reply goes on.
    std::string location;
    int redirectStatus = 0;
    auto head = [&](const Reply& reply) -> Status {
      const std::string_view to = headerValue(reply.headers, "Location");
      if (isRedirect(reply.status) && !to.empty()) {
        redirectStatus = reply.status;
        location = to;
        return Ok{};
      }
      Reply answered = reply;
      answered.url = request.url;
      return onHead(answered);
    };
    auto data = [&](std::string_view chunk) -> Status {
      if (redirectStatus != 0) return Ok{};
      return onData(chunk);
    };
    Status outcome = exchange(*client.transport, request, head, data);
    if (!outcome) {
      Error error = std::move(outcome).takeError();
      // The stack's own texts may quote the proxy address with its password.
      if (!request.proxy.empty()) error.text = hidePassword(error.text, request.proxy);
      if (error.kind == ErrorKind::kNoResponse || error.kind == ErrorKind::kReplyTimeout) {
        return noResponse(op, request.url, error.text, error.kind);
      }
      // A redirect's unread body does not matter; a failed body source does.
      if (redirectStatus == 0 || error.kind != ErrorKind::kReadBody) return error;
    } else if (redirectStatus == 0) {
      return outcome;
    }

    auto next = resolveReference(*url, location);
    if (!next) {
      return noResponse(op, request.url,
                        format("failed to parse Location header %q: %s", location, next.error()));
    }
    const bool toGet = redirectStatus != 307 && redirectStatus != 308 && request.method != "GET" &&
                       request.method != "HEAD";
    if (toGet && client.keepMethod) {
      return noResponse(op, request.url,
                        format("redirect %d to %s would change the method to GET", redirectStatus,
                               quote(displayString(toString(*next)))));
    }
    if (++redirects > client.maxRedirects) {
      return noResponse(op, toString(*next),
                        format("stopped after %d redirects", client.maxRedirects));
    }
    if (redirectStatus == 307 || redirectStatus == 308) {
      if (request.body != nullptr) {
        if (auto rewound = request.body->rewind(); !rewound) {
          return Error{rewound.error(), ErrorKind::kBodySource};
        }
      }
    } else if (toGet) {
      request.method = "GET";
      request.body = nullptr;
      std::erase_if(request.headers, [](const Header& h) {
        return equalFoldASCII(h.name, "Content-Type") || equalFoldASCII(h.name, "Content-Length");
      });
    }
    // Credentials meant for one server never go to another.
    if (!sameOrigin(*url, *next)) {
      std::erase_if(request.headers,
                    [](const Header& h) { return equalFoldASCII(h.name, "Authorization"); });
    }
    request.url = toString(*next);
  }
}

Error withFailurePrefix(Error error, std::string_view noResponse, std::string_view readBody) {
  if (error.kind == ErrorKind::kNoResponse || error.kind == ErrorKind::kReplyTimeout) {
    error.text = fail(noResponse, error.text).text;
  }
  if (error.kind == ErrorKind::kReadBody) error.text = fail(readBody, error.text).text;
  return error;
}

}  // namespace ravlo::net
