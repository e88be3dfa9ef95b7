#include "client/settings.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/format.h"
#include "net/url.h"
#include "os/file.h"
#include "text/eastasian.h"

namespace ravlo {
namespace {

Error invalid(const char* name, const std::string& value, std::string_view accepts) {
  return Error{format("invalid %s %q: accepts %s", name, value, accepts)};
}

// A whole number of seconds, digits only; a huge one is as good as no limit
// and is capped, which also keeps milliseconds in range.
Result<long> parseSeconds(const char* name, const std::string& value) {
  constexpr long kMax = 1000000;
  long seconds = 0;
  for (char c : value) {
    if (!isDigitASCII(c)) return invalid(name, value, "a whole number of seconds (0: no limit)");
    seconds = std::min(kMax, seconds * 10 + (c - '0'));
  }
  return seconds;
}

// "0" or "1".
Result<bool> parseSwitch(const char* name, const std::string& value) {
  if (value != "0" && value != "1") return invalid(name, value, "\"0\" or \"1\"");
  return value == "1";
}

// Bytes per second: a whole number, then optionally k, M or G (1024, 1024²,
// 1024³; either letter case). A huge figure is as good as no cap and is
// capped at 2^50.
Result<std::uint64_t> parseRate(const char* name, const std::string& value) {
  constexpr std::uint64_t kMax = std::uint64_t{1} << 50;
  std::string_view digits = value;
  int shift = 0;
  switch (lowerASCII(value.back())) {
    case 'k':
      shift = 10;
      break;
    case 'm':
      shift = 20;
      break;
    case 'g':
      shift = 30;
      break;
  }
  if (shift > 0) digits.remove_suffix(1);
  const auto bad = [&] {
    return invalid(name, value,
                   "bytes per second, a whole number with an optional k, M or G (0: no cap)");
  };
  if (digits.empty()) return bad();
  std::uint64_t rate = 0;
  for (char c : digits) {
    if (!isDigitASCII(c)) return bad();
    rate = std::min(kMax, rate * 10 + static_cast<std::uint64_t>(c - '0'));
  }
  return rate > (kMax >> shift) ? kMax : rate << shift;
}

// The first of UPPER and LOWER that is set and not empty.
std::string eitherCase(const EnvLookup& env, const char* upper, const char* lower) {
  std::string value = env(upper);
  return value.empty() ? env(lower) : value;
}

bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

bool hasControl(std::string_view value) {
  return std::any_of(value.begin(), value.end(), isControl);
}

// A token goes into a header line: visible ASCII only, so that it can add
// no line and no byte of its own. The message never shows the token.
Status checkToken(std::string_view token, std::string_view what) {
  const bool visible = std::all_of(token.begin(), token.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
  });
  if (visible) return Ok{};
  return Error{
      format("invalid %s: accepts visible ASCII characters only (the token is not shown)", what)};
}

// The error of a URL-like VALUE of the variable NAME, its password hidden.
Error invalidAddress(const char* name, const std::string& value, std::string_view accepts) {
  return Error{net::hidePassword(invalid(name, value, accepts).text, value)};
}

// UPLOAD_IP as the service's address would take it: a host, a host and
// port, or a base address, http or https, with a host, a port of 1-65535,
// and nothing that a request line can't carry.
Status checkServiceAddress(const std::string& ip) {
  constexpr std::string_view kAccepts =
      "a host, host:port or http(s)://host[:port]/path, without spaces or control characters";
  if (hasControl(ip) || ip.find(' ') != std::string::npos) {
    return invalidAddress("UPLOAD_IP", ip, kAccepts);
  }
  auto url = net::parseURL(ip.find("://") != std::string::npos ? ip : "https://" + ip);
  if (!url || (url->scheme != "http" && url->scheme != "https") || net::hostName(*url).empty()) {
    return invalidAddress("UPLOAD_IP", ip, kAccepts);
  }
  if (!url->port.empty()) {
    auto port = parseDecimal(url->port);
    if (!port || *port < 1 || *port > 65535) return invalidAddress("UPLOAD_IP", ip, kAccepts);
  }
  return Ok{};
}

// A proxy variable's value, as the download client takes it.
Status checkProxy(const char* name, const std::string& value) {
  if (value.empty()) return Ok{};
  if (hasControl(value) || !net::checkProxyAddress(value)) {
    return invalidAddress(name, value, "a proxy address such as http://host:port");
  }
  return Ok{};
}

// The folder for records of unfinished uploads, from the variables that
// name the user's state or local data folder.
std::string stateDirectory(const EnvLookup& env) {
#ifdef _WIN32
  const std::string local = env("LOCALAPPDATA");
  return local.empty() ? "" : local + "\\ravlo-upload";
#else
  // A relative XDG_STATE_HOME is ignored, as its convention asks.
  if (const std::string xdg = env("XDG_STATE_HOME"); xdg.starts_with("/")) {
    return xdg + "/ravlo-upload";
  }
  const std::string home = env("HOME");
  return home.empty() ? "" : home + "/.local/state/ravlo-upload";
#endif
}

}  // namespace

Result<Settings> parseSettings(const EnvLookup& env) {
  Settings s;
  s.ip = env("UPLOAD_IP");
  if (s.ip.empty()) s.ip = RAVLO_DEFAULT_SERVER;
  if (Status ok = checkServiceAddress(s.ip); !ok) return std::move(ok).takeError();

  if (const std::string v = env("RAVLO_IDLE_TIMEOUT"); !v.empty()) {
    auto seconds = parseSeconds("RAVLO_IDLE_TIMEOUT", v);
    if (!seconds) return std::move(seconds).takeError();
    s.idleTimeoutSeconds = *seconds;
  }
  if (const std::string v = env("RAVLO_REPLY_TIMEOUT"); !v.empty()) {
    auto seconds = parseSeconds("RAVLO_REPLY_TIMEOUT", v);
    if (!seconds) return std::move(seconds).takeError();
    s.replyTimeoutSeconds = *seconds;
  }
  if (const std::string v = env("RAVLO_RETRIES"); !v.empty()) {
    // More would only keep a failing item waiting.
    constexpr int kMaxRetries = 100;
    int n = 0;
    for (char c : v) {
      if (!isDigitASCII(c)) return invalid("RAVLO_RETRIES", v, "a whole number of extra attempts");
      n = std::min(kMaxRetries, n * 10 + (c - '0'));
    }
    s.retries = n;
  }
  if (const std::string v = env("RAVLO_PROGRESS"); !v.empty()) {
    auto on = parseSwitch("RAVLO_PROGRESS", v);
    if (!on) return std::move(on).takeError();
    s.progress = *on;
  }
  if (const std::string v = env("RAVLO_OUTPUT"); !v.empty()) {
    if (v != "text" && v != "json") return invalid("RAVLO_OUTPUT", v, "\"text\" or \"json\"");
    s.output = v == "json" ? OutputMode::kJson : OutputMode::kText;
  }
  if (const std::string v = env("RAVLO_STRICT"); !v.empty()) {
    auto on = parseSwitch("RAVLO_STRICT", v);
    if (!on) return std::move(on).takeError();
    s.strict = *on;
  }
  s.dumbTerminal = env("TERM") == "dumb";

  // Any non-empty value forces the mode: on for "1", off otherwise.
  if (const std::string v = env("RAVLO_EAST_ASIAN"); !v.empty()) {
    s.eastAsian = v == "1";
  } else {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      locale = env(name);
      if (!locale.empty()) break;
    }
    s.eastAsian = text::platformEastAsianMode(locale);
  }

  s.proxies = {eitherCase(env, "HTTP_PROXY", "http_proxy"),
               eitherCase(env, "HTTPS_PROXY", "https_proxy"),
               eitherCase(env, "NO_PROXY", "no_proxy")};
  if (Status ok = checkProxy("HTTP_PROXY", s.proxies.httpProxy); !ok)
    return std::move(ok).takeError();
  if (Status ok = checkProxy("HTTPS_PROXY", s.proxies.httpsProxy); !ok)
    return std::move(ok).takeError();
  if (hasControl(s.proxies.noProxy)) {
    return invalid("NO_PROXY", s.proxies.noProxy, "host names without control characters");
  }
  s.extraCertFile = env("SSL_CERT_FILE");
  s.token = env("RAVLO_TOKEN");
  if (Status ok = checkToken(s.token, "RAVLO_TOKEN"); !ok) return std::move(ok).takeError();
  s.tokenFile = env("RAVLO_TOKEN_FILE");

  if (const std::string v = env("RAVLO_MAX_RATE"); !v.empty()) {
    auto rate = parseRate("RAVLO_MAX_RATE", v);
    if (!rate) return std::move(rate).takeError();
    s.maxRate = *rate;
  }
  if (const std::string v = env("RAVLO_TABLE"); !v.empty()) {
    if (v != "fixed" && v != "fit") return invalid("RAVLO_TABLE", v, "\"fixed\" or \"fit\"");
    s.table = v == "fit" ? TableLayout::kFit : TableLayout::kFixed;
  }
  // Walks, dry runs and transfers in flight.
  if (const std::string v = env("RAVLO_EXCLUDE"); !v.empty()) {
    auto exclusions = parseExclusions(v);
    if (!exclusions) {
      return invalid("RAVLO_EXCLUDE", v,
                     "patterns separated by \";\" (" + exclusions.error() + ")");
    }
    s.exclude = std::move(*exclusions);
  }
  if (const std::string v = env("RAVLO_DRY_RUN"); !v.empty()) {
    auto on = parseSwitch("RAVLO_DRY_RUN", v);
    if (!on) return std::move(on).takeError();
    s.dryRun = *on;
  }
  if (const std::string v = env("RAVLO_TRANSFERS"); !v.empty()) {
    constexpr std::size_t kMaxTransfers = 32;
    auto refused = [&] { return invalid("RAVLO_TRANSFERS", v, "a whole number from 1 to 32"); };
    std::size_t n = 0;
    for (char c : v) {
      if (!isDigitASCII(c)) return refused();
      n = std::min(kMaxTransfers + 1, n * 10 + static_cast<std::size_t>(c - '0'));
    }
    if (n < 1 || n > kMaxTransfers) return refused();
    s.transfers = n;
  }
  if (const std::string v = env("RAVLO_VERIFY"); !v.empty()) {
    auto on = parseSwitch("RAVLO_VERIFY", v);
    if (!on) return std::move(on).takeError();
    s.verify = *on;
  }
  if (const std::string v = env("RAVLO_RESUMABLE_MIN"); !v.empty()) {
    std::uint64_t n = 0;
    constexpr std::uint64_t kMax = std::uint64_t{1} << 62;
    for (char c : v) {
      if (!isDigitASCII(c)) {
        return invalid("RAVLO_RESUMABLE_MIN", v, "a whole number of bytes (0: never resumable)");
      }
      n = std::min(kMax, n * 10 + static_cast<std::uint64_t>(c - '0'));
    }
    s.resumableMin = n;
  }
  s.stateDir = stateDirectory(env);
  return s;
}

Result<Settings> readTokenFile(Settings settings) {
  if (!settings.token.empty() || settings.tokenFile.empty()) return settings;
  auto file = os::openRead(settings.tokenFile);
  if (!file) return Error{format("cannot read RAVLO_TOKEN_FILE: %s", file.error())};
  char buf[4096];
  auto n = os::readAt(*file, 0, buf, sizeof buf);
  (void)os::closeFile(*file);
  if (!n) return Error{format("cannot read RAVLO_TOKEN_FILE: %s", n.error())};
  std::string_view first(buf, *n);
  first = first.substr(0, first.find('\n'));
  while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.remove_suffix(1);
  if (first.empty()) {
    return Error{
        format("invalid RAVLO_TOKEN_FILE %q: its first line holds no token", settings.tokenFile)};
  }
  if (Status ok = checkToken(first, format("RAVLO_TOKEN_FILE %q", settings.tokenFile)); !ok) {
    return std::move(ok).takeError();
  }
  settings.token = std::string(first);
  return settings;
}

Status checkCertFile(const Settings& settings) {
  const std::string& path = settings.extraCertFile;
  if (path.empty()) return Ok{};
  // A large bundle of roots is a few hundred KiB.
  auto pem = os::readWholeFile(path, 64 << 20);
  if (!pem) return Error{format("cannot read SSL_CERT_FILE: %s", pem.error())};
  const std::size_t begin = pem->find("-----BEGIN CERTIFICATE-----");
  if (begin == std::string::npos ||
      pem->find("-----END CERTIFICATE-----", begin) == std::string::npos) {
    return invalid("SSL_CERT_FILE", path, "a PEM file holding at least one certificate");
  }
  return Ok{};
}

}  // namespace ravlo
