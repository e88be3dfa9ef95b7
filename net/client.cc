#include "net/client.h"

#include <cstdint>
#include <optional>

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

// A reply held back because it may be tried again, up to this much of its body.
constexpr std::size_t kHeldBodyMax = 64 << 10;

// What is known of a GET body that a ranged request may continue.
struct Resume {
  bool possible = false;               // the 200 reply offered ranges, a validator and no encoding
  std::string validator;               // its ETag, else its Last-Modified
  std::optional<std::uint64_t> total;  // its Content-Length
  std::uint64_t delivered = 0;         // body bytes handed on since the last head
};

Resume resumeFrom(const Request& request, const Reply& reply) {
  Resume r;
  if (request.method != "GET" || reply.status != 200) return r;
  const std::string_view etag = headerValue(reply.headers, "ETag");
  r.validator = etag.empty() ? headerValue(reply.headers, "Last-Modified") : etag;
  const std::string_view encoding = trimSpaceASCII(headerValue(reply.headers, "Content-Encoding"));
  r.possible =
      !r.validator.empty() &&
      equalFoldASCII(trimSpaceASCII(headerValue(reply.headers, "Accept-Ranges")), "bytes") &&
      (encoding.empty() || equalFoldASCII(encoding, "identity"));
  if (auto length = parseDecimal(headerValue(reply.headers, "Content-Length"))) r.total = *length;
  return r;
}

// Whether CONTENT_RANGE ("bytes FIRST-LAST/TOTAL") continues a body at byte
// FROM, of TOTAL bytes when that is known.
bool continuesAt(std::string_view contentRange, std::uint64_t from,
                 const std::optional<std::uint64_t>& total) {
  contentRange = trimSpaceASCII(contentRange);
  if (!contentRange.starts_with("bytes ")) return false;
  contentRange.remove_prefix(6);
  const std::size_t dash = contentRange.find('-');
  const std::size_t slash = contentRange.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  const auto first = parseDecimal(contentRange.substr(0, dash));
  const auto last = parseDecimal(contentRange.substr(dash + 1, slash - dash - 1));
  const auto whole = parseDecimal(contentRange.substr(slash + 1));
  if (!first || !last || !whole || *first != from || *last + 1 != *whole) return false;
  return !total || *whole == *total;
}

// One exchange of REQUEST, tried again as retryDelay() says (see send()).
Status exchangeRetrying(const Client& client, const Request& request, const HeadHook& onHead,
                        const DataSink& onData) {
  const int retries = client.retry.retries;
  Resume resume;
  for (int retried = 0;; ++retried) {
    Request attempt = request;
    if (retried > 0 && request.body != nullptr) {
      if (auto rewound = request.body->rewind(); !rewound) {
        return Error{rewound.error(), ErrorKind::kBodySource};
      }
    }
    const bool ranged = resume.possible && resume.delivered > 0;
    if (ranged) {
      attempt.headers.push_back({"Range", format("bytes=%d-", resume.delivered)});
      attempt.headers.push_back({"If-Range", resume.validator});
    }

    std::optional<Reply> held;  // a reply that may be tried again
    std::string heldBody;
    bool heldWhole = true;
    std::optional<std::string> badRange;  // a 206's Content-Range that doesn't fit
    bool continuing = false;
    auto head = [&](const Reply& reply) -> Status {
      const Attempt answered{request.method, nullptr, reply.status,
                             headerValue(reply.headers, "Retry-After")};
      if (retryDelay(answered, retried, retries, 0, std::chrono::system_clock::now())) {
        held = reply;
        return Ok{};
      }
      if (ranged && reply.status == 206) {
        if (!continuesAt(headerValue(reply.headers, "Content-Range"), resume.delivered,
                         resume.total)) {
          badRange = headerValue(reply.headers, "Content-Range");
          return Error{"resumed reply does not continue the body"};
        }
        continuing = true;
        return Ok{};
      }
      resume = resumeFrom(request, reply);
      return onHead(reply);
    };
    auto data = [&](std::string_view chunk) -> Status {
      if (held) {
        heldWhole = heldWhole && heldBody.size() + chunk.size() <= kHeldBodyMax;
        if (heldWhole) heldBody.append(chunk);
        return Ok{};
      }
      resume.delivered += chunk.size();
      return onData(chunk);
    };
    Status outcome = exchange(*client.transport, attempt, head, data);
    if (badRange) {
      // Start over without a range on the next attempt.
      resume.possible = false;
      outcome = Error{format("resumed reply's Content-Range %q does not continue at byte %d",
                             *badRange, resume.delivered),
                      ErrorKind::kReadBody, Cut::kAfterSent};
    } else if (outcome && continuing && resume.total && resume.delivered != *resume.total) {
      outcome = Error{format("body ended at %d of %d bytes", resume.delivered, *resume.total),
                      ErrorKind::kReadBody, Cut::kAfterSent};
    }

    Attempt tried{request.method, nullptr, 0, "", false};
    if (held) {
      tried.status = held->status;
      tried.retryAfter = headerValue(held->headers, "Retry-After");
      tried.refusal = outcome && heldWhole && client.isRefusal && client.isRefusal(heldBody);
    } else if (!outcome) {
      tried.failure = &outcome.failure();
    } else {
      return outcome;
    }
    const auto wait = retryDelay(tried, retried, retries, retryRandom(client.retry),
                                 std::chrono::system_clock::now());
    if (!wait) {
      if (!held) return outcome;
      // Not tried again after all: the held reply goes on as it came.
      if (auto ok = onHead(*held); !ok) return Error{ok.error(), ErrorKind::kAborted};
      if (auto ok = onData(heldBody); !ok) return Error{ok.error(), ErrorKind::kAborted};
      return outcome;
    }
    waitBeforeRetry(client.retry, RetryWait{*wait, retried + 1, retries}, request.aroundWait);
  }
}

}  // namespace

Client newClient(const ClientSettings& settings) {
  return Client{newTransport(settings.transport),
                settings.proxies,
                settings.maxRedirects,
                settings.keepMethod,
                settings.retry,
                settings.isRefusal};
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
    Status outcome = exchangeRetrying(client, request, head, data);
    if (!outcome) {
      Error error = std::move(outcome).takeError();
      // The stack's own texts may quote the proxy address with its password.
      if (!request.proxy.empty()) error.text = hidePassword(error.text, request.proxy);
      if (error.kind == ErrorKind::kNoResponse || error.kind == ErrorKind::kReplyTimeout) {
        Error described = noResponse(op, request.url, error.text, error.kind);
        described.cut = error.cut;
        return described;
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
