/*
 * Chooses the proxy for a target URL and keeps proxy passwords out of error texts. proxyFor()
 * picks the address by the target's scheme, tests the target against the NO_PROXY list, and only
 * then parses the address, so a bad address goes unnoticed for bypassed targets.
 * checkProxyAddress() applies the same parsing without a target.
 */
#include "net/proxy.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "base/format.h"

namespace ravlo::net {
namespace {

// A dotted-quad IPv4 address as a number.
std::optional<std::uint32_t> parseIPv4(std::string_view s) {
  std::uint32_t addr = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t digits = 0;
    std::uint32_t value = 0;
    // Stops after three digits, so value stays below 1000; a fourth digit then fails the check for
    // a dot or for the end.
    while (digits < s.size() && isDigitASCII(s[digits]) && digits < 3) {
      value = value * 10 + static_cast<std::uint32_t>(s[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    s.remove_prefix(digits);
    addr = addr << 8 | value;
  }
  if (!s.empty()) return std::nullopt;
  return addr;
}

// Whether HOST lies in the IPv4 range CIDR, which must contain a slash. Host names and IPv6
// addresses never match.
bool inRange(std::string_view cidr, std::string_view host) {
  const std::size_t slash = cidr.find('/');
  const auto net = parseIPv4(cidr.substr(0, slash));
  const auto addr = parseIPv4(host);
  const std::string_view bitsText = cidr.substr(slash + 1);
  if (!net || !addr || bitsText.empty() || bitsText.size() > 2) return false;
  int bits = 0;
  for (char c : bitsText) {
    if (!isDigitASCII(c)) return false;
    bits = bits * 10 + (c - '0');
  }
  if (bits > 32) return false;
  // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask apart. For /20 the shift is 12
  // and the mask 0xFFFFF000.
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (*net & mask) == (*addr & mask);
}

// Whether the entry of NO_PROXY matches HOST (lower case, no brackets) at PORT.
bool entryMatches(std::string_view entry, const std::string& host, const std::string& port) {
  if (entry.find('/') != std::string_view::npos) return inRange(entry, host);
  std::string_view entryHost = entry;
  std::string_view entryPort;
  // "[::1]:8080" gives the host ::1 and the port 8080.
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    entryHost = entry.substr(1, close - 1);
    if (entry.substr(close + 1).starts_with(':')) entryPort = entry.substr(close + 2);
  } else if (const std::size_t colon = entry.find(':');
             colon != std::string_view::npos &&
             entry.find(':', colon + 1) == std::string_view::npos) {
    // Exactly one colon separates a port; with two or more the entry is a bare IPv6 address.
    entryHost = entry.substr(0, colon);
    entryPort = entry.substr(colon + 1);
  }
  // An entry without a port holds for every port.
  if (!entryPort.empty() && entryPort != port) return false;
  // Addresses must match whole, as text; the suffix rules below are for names.
  if (parseIPv4(entryHost) || entryHost.find(':') != std::string_view::npos)
    return entryHost == host;
  // "*.corp" becomes ".corp", which matches x.corp but not corp itself.
  if (entryHost.starts_with("*.")) entryHost.remove_prefix(1);
  if (entryHost.starts_with('.')) return host.ends_with(entryHost);
  if (entryHost.empty()) return false;
  // "corp" matches corp and x.corp; the dot test keeps xcorp out.
  return host == entryHost || (host.size() > entryHost.size() && host.ends_with(entryHost) &&
                               host[host.size() - entryHost.size() - 1] == '.');
}

// Whether any entry of the comma-separated NO_PROXY matches. Blank entries are skipped, and a lone
// "*" matches every host.
bool bypassed(std::string_view noProxy, const std::string& host, const std::string& port) {
  while (!noProxy.empty()) {
    const std::size_t comma = noProxy.find(',');
    // Lowered because HOST is lower case and the comparisons are exact.
    const std::string entry = lowerASCII(trimBlanks(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entryMatches(entry, host, port)) return true;
  }
  return false;
}

// PROXY as a URL, http when it names no scheme.
Result<URL> parseProxy(const std::string& proxy) {
  auto parsed = parseURL(proxy.find("://") == std::string::npos ? "http://" + proxy : proxy);
  if (!parsed) {
    return Error{
        hidePassword(format("invalid proxy address %q: %s", proxy, parsed.error()), proxy)};
  }
  const std::string& scheme = parsed->scheme;
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
    return Error{hidePassword(
        format("invalid proxy address %q: unsupported proxy scheme %q", proxy, scheme), proxy)};
  }
  return *parsed;
}

}  // namespace

// An empty result means a direct connection.
Result<std::string> proxyFor(const ProxyEnvironment& env, const URL& target) {
  const std::string& proxy = target.scheme == "https" ? env.httpsProxy : env.httpProxy;
  if (proxy.empty() || bypassed(env.noProxy, hostName(target), portOrDefault(target))) {
    return std::string();
  }
  auto parsed = parseProxy(proxy);
  if (!parsed) return std::move(parsed).takeError();
  return toString(*parsed);
}

Status checkProxyAddress(const std::string& proxy) {
  auto parsed = parseProxy(proxy);
  if (!parsed) return std::move(parsed).takeError();
  return Ok{};
}

std::string hidePassword(std::string text, std::string_view proxy) {
  // Found by lexical rules alone, so that it works on addresses that don't parse.
  const std::size_t scheme = proxy.find("://");
  std::string_view authority = proxy.substr(scheme == std::string_view::npos ? 0 : scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' ends the userinfo, so a password may contain one: in "u:p@w@h" the userinfo is
  // "u:p@w@", masked as "u:***@".
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return text;
  const std::string_view userinfo = authority.substr(0, at + 1);
  const std::size_t colon = userinfo.find(':');
  // A user name without a password is left readable.
  if (colon == std::string_view::npos) return text;
  const std::string masked = std::string(userinfo.substr(0, colon)) + ":***@";
  for (std::size_t pos = 0; (pos = text.find(userinfo, pos)) != std::string::npos;) {
    text.replace(pos, userinfo.size(), masked);
    // Moves past the mask. With the password "***" the mask equals the userinfo, and searching
    // from the same place would never end.
    pos += masked.size();
  }
  return text;
}

std::string proxyConnectCause(std::string_view proxy, std::string_view defaultPort,
                              std::string_view cause) {
  // Used only when PROXY doesn't parse; otherwise host and port alone are shown, with DEFAULT_PORT
  // filling in for a missing port.
  std::string where = hidePassword(std::string(proxy), proxy);
  if (auto url = parseURL(proxy)) {
    where = url->host + ":" + (url->port.empty() ? std::string(defaultPort) : url->port);
  }
  return format("proxyconnect %s: %s", where, cause);
}

}  // namespace ravlo::net
