#include "net/client.h"

#include <algorithm>
#include <cstdlib>

#include "base/ascii.h"
#include "base/format.h"
#include "net/proxy.h"
#include "net/url.h"
#include "os/env.h"

#ifndef RAVLO_VERSION
#define RAVLO_VERSION "0.1.0"
#endif

namespace ravlo::net {
namespace {

// "POST" gives "Post".
std::string operationName(std::string_view method) {
  std::string op(method);
  for (std::size_t i = 0; i < op.size(); ++i) {
    char& c = op[i];
    if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return op;
}

Outcome noResponse(std::string_view op, std::string_view url, std::string_view cause) {
  return {Failure::NoResponse, format("%s %s: %s", op, quote(displayString(url)), cause)};
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Client newClient(const ClientSettings& settings) {
  return Client{newTransport(settings.transport), settings.proxyFromEnvironment,
                settings.maxRedirects, settings.keepMethod};
}

std::string userAgent() {
  return "ravlo-upload/" RAVLO_VERSION;
}

long parseIdleTimeout(const char* text) {
  constexpr long kDefault = 60;
  // Beyond this the limit is as good as none; it also keeps milliseconds in range.
  constexpr long kMax = 1000000;
  if (text == nullptr || *text == '\0') return kDefault;
  long seconds = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kDefault;
    seconds = std::min(kMax, seconds * 10 + (*c - '0'));
  }
  return seconds;
}

long idleTimeoutFromEnvironment() {
  return parseIdleTimeout(os::getEnv("RAVLO_IDLE_TIMEOUT").c_str());
}

Outcome send(Client& client, Request request, const HeadHook& onHead, const DataSink& onData) {
  const std::string op = operationName(request.method);
  int redirects = 0;
  for (;;) {
    auto url = parseURL(request.url);
    if (!url) return noResponse(op, request.url, url.error());
    if (url->scheme != "http" && url->scheme != "https") {
      return noResponse(op, request.url, format("unsupported protocol scheme %q", url->scheme));
    }
    if (url->host.empty()) return noResponse(op, request.url, "no Host in request URL");
    request.url = toString(*url);
    if (client.proxyFromEnvironment) {
      auto proxy = proxyFor(proxyEnvironment(), *url);
      if (!proxy) return noResponse(op, request.url, proxy.error());
      request.proxy = std::move(*proxy);
    }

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
      return onHead(reply);
    };
    auto data = [&](std::string_view chunk) -> Status {
      if (redirectStatus != 0) return Ok{};
      return onData(chunk);
    };
    Outcome outcome = exchange(*client.transport, request, head, data);
    // The stack's own texts may quote the proxy address with its password.
    if (!request.proxy.empty()) outcome.error = hidePassword(outcome.error, request.proxy);
    if (outcome.failure == Failure::NoResponse) return noResponse(op, request.url, outcome.error);
    if (redirectStatus == 0) return outcome;
    // A redirect's unread body does not matter; a failed body source does.
    if (outcome.failure == Failure::Source || outcome.failure == Failure::Aborted) return outcome;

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
          return {Failure::Source, rewound.error()};
        }
      }
    } else if (toGet) {
      request.method = "GET";
      request.body = nullptr;
      std::erase_if(request.headers, [](const Header& h) {
        return equalFoldASCII(h.name, "Content-Type") || equalFoldASCII(h.name, "Content-Length");
      });
    }
    request.url = toString(*next);
  }
}

}  // namespace ravlo::net
