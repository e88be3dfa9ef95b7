/*
 * Splits the text of a URL or reference into the fields of URL, resolves references against a base
 * and joins the fields into text again. parseURL runs parseRaw, which cuts off fragment, scheme,
 * query and authority in that order, hands host and port to parseHostPort and keeps the rest as
 * the path. resolveReference parses its reference the same way and fills gaps from the base.
 * Fields stay as written apart from the lower-cased scheme; escaping waits until toString.
 */
#include "net/url.h"

#include <vector>

#include "base/ascii.h"
#include "base/format.h"

namespace ravlo::net {
namespace {

// The characters a host may hold besides letters, digits and non-ASCII bytes.
bool hostCharOK(char c) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:[]%";
  // Plain char may be signed, so the byte is compared as unsigned. A ":" passes here;
  // parseHostPort refuses it outside brackets.
  return isLetterASCII(c) || isDigitASCII(c) || static_cast<unsigned char>(c) >= 0x80 ||
         kAllowed.find(c) != std::string_view::npos;
}

// Splits "host[:port]" of an authority and checks both parts.
Result<Ok> parseHostPort(std::string_view hostport, URL& url) {
  std::string_view host = hostport;
  std::string_view port;
  // A bracketed host holds colons of its own, so it is cut at "]" before the port is looked for:
  // "[::1]:81" gives host "[::1]" and port "81".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return Error{"missing ']' in host"};
    std::string_view after = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error{format("invalid port %q after host", after)};
      port = after.substr(1);
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  for (char c : port) {
    if (!isDigitASCII(c)) return Error{format("invalid port %q after host", format(":%s", port))};
  }
  // Outside brackets a colon can only start the port: "a:b:" is no host.
  const bool bracketed = !host.empty() && host.front() == '[';
  for (char c : host) {
    if (!hostCharOK(c) || (c == ':' && !bracketed))
      return Error{format("invalid character %q in host name", std::string(1, c))};
  }
  url.host = host;
  url.port = port;
  return Ok{};
}

Result<URL> parseRaw(std::string_view text) {
  // The only check that userinfo gets. toString writes it unescaped, so a line break must be
  // stopped here.
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return Error{"invalid control character in URL"};
  }
  URL url;
  std::string_view rest = text;
  // The fragment goes first, since a "?", "/" or ":" after "#" belongs to it.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.hasFragment = true;
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }

  // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (isLetterASCII(c)) continue;
    if (isDigitASCII(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error{"missing protocol scheme"};
      url.scheme = lowerASCII(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.hasQuery = true;
    url.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
    }
    url.hasAuthority = true;
    if (auto ok = parseHostPort(authority, url); !ok) return std::move(ok).takeError();
  } else if (url.scheme.empty()) {
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      return Error{"first path segment in URL cannot contain colon"};
    }
  }
  url.path = rest;
  return url;
}

// Removes "." and ".." segments from an absolute path; any other path is
// returned as it is.
std::string removeDotSegments(std::string_view path) {
  if (!path.starts_with('/')) return std::string(path);
  std::vector<std::string_view> out;
  std::size_t start = 1;
  bool trailingSlash = false;
  // The "<=" lets the empty segment after a final "/" through, which keeps that slash: "/a/" gives
  // "a" and "", joined to "/a/" again.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    const bool last = end == path.size();
    if (seg == ".") {
      trailingSlash = last;
    } else if (seg == "..") {
      // A ".." at the root has nothing to drop and is ignored: "/a/../../x" becomes "/x".
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(seg);
      trailingSlash = false;
    }
    start = end + 1;
  }
  std::string result;
  for (std::string_view seg : out) {
    result += '/';
    result += seg;
  }
  // A final "." or ".." stands for a directory: "/a/b/.." leaves "a" and becomes "/a/".
  if (trailingSlash || result.empty()) result += '/';
  return result;
}

// Removes the dot segments of a resolved URL's path. Without an authority a
// path left starting with "//" would be read back as one; "/." in front
// keeps it a path to the same resource.
void finishPath(URL& url) {
  url.path = removeDotSegments(url.path);
  if (!url.hasAuthority && url.path.starts_with("//")) url.path.insert(0, "/.");
}

// Appends S with the bytes that may not appear in a URL percent-escaped.
void appendEscaped(std::string& out, std::string_view s) {
  static constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // "%" is not in the list, so escapes already in the text are not escaped twice: "b%20c" stays
    // as it is.
    if (u >= 0x80 || u < 0x20 || u == 0x7F || kUnsafe.find(c) != std::string_view::npos) {
      appendPercentEscaped(out, c);
    } else {
      out += c;
    }
  }
}

}  // namespace

Result<URL> parseURL(std::string_view text) {
  auto url = parseRaw(text);
  if (!url) return Error{format("parse %q: %s", text, url.error())};
  return url;
}

Result<URL> resolveReference(const URL& base, std::string_view ref) {
  auto parsed = parseURL(ref);
  if (!parsed) return parsed;
  URL r = std::move(*parsed);
  // A reference with its own scheme or authority takes at most the scheme from the base, as
  // "//other/p" does.
  if (!r.scheme.empty() || r.hasAuthority) {
    if (r.scheme.empty()) r.scheme = base.scheme;
    finishPath(r);
    return r;
  }
  r.scheme = base.scheme;
  r.userinfo = base.userinfo;
  r.host = base.host;
  r.port = base.port;
  r.hasAuthority = base.hasAuthority;
  if (r.path.empty()) {
    r.path = base.path;
    // hasQuery decides, not the text: "?" alone has an empty query that replaces the base's, while
    // "" keeps the base's. The base's fragment is not taken over.
    if (!r.hasQuery) {
      r.hasQuery = base.hasQuery;
      r.query = base.query;
    }
    return r;
  }
  if (r.path.front() != '/') {
    // Merge: the base path up to its last "/", then the reference.
    const std::size_t slash = base.path.rfind('/');
    // Base path "/a/b/c" keeps "/a/b/", so "../d" becomes "/a/b/../d" and then "/a/d". A base path
    // without "/" counts as "/".
    const std::string_view kept = slash == std::string::npos
                                      ? std::string_view("/")
                                      : std::string_view(base.path).substr(0, slash + 1);
    r.path.insert(0, kept);
  }
  finishPath(r);
  return r;
}

std::string toString(const URL& url) {
  std::string out;
  if (!url.scheme.empty()) {
    out += url.scheme;
    out += ':';
  }
  if (url.hasAuthority) {
    out += "//";
    if (!url.userinfo.empty()) {
      out += url.userinfo;
      out += '@';
    }
    out += url.host;
    if (!url.port.empty()) {
      out += ':';
      out += url.port;
    }
  }
  appendEscaped(out, url.path);
  if (url.hasQuery) {
    out += '?';
    appendEscaped(out, url.query);
  }
  if (url.hasFragment) {
    out += '#';
    appendEscaped(out, url.fragment);
  }
  return out;
}

std::string hostName(const URL& url) {
  std::string_view host = url.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return lowerASCII(host);
}

std::string portOrDefault(const URL& url) {
  if (!url.port.empty()) return url.port;
  if (url.scheme == "https") return "443";
  if (url.scheme == "http") return "80";
  return "";
}

std::string displayString(std::string_view text) {
  auto url = parseURL(text);
  if (!url) return std::string(text);
  // The first ":" ends the user name, so a password with colons is masked whole: "u:a:b" becomes
  // "u:***". Without a ":" the text comes back as given, not rewritten by toString.
  const std::size_t colon = url->userinfo.find(':');
  if (colon == std::string::npos) return std::string(text);
  url->userinfo.replace(colon + 1, std::string::npos, "***");
  return toString(*url);
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i++) {
    // Two more characters must follow, so a final "%4" stays. "%2F" gives 2 << 4 | 15 = 47, which
    // is "/". Decoded bytes are not looked at again: "%2541" ends as "%41".
    if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
        hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(text[i + 1]) << 4 | hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace ravlo::net
