#include "client/settings.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/format.h"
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

// The first of UPPER and LOWER that is set and not empty.
std::string eitherCase(const EnvLookup& env, const char* upper, const char* lower) {
  std::string value = env(upper);
  return value.empty() ? env(lower) : value;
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
  s.extraCertFile = env("SSL_CERT_FILE");
  s.token = env("RAVLO_TOKEN");
  s.tokenFile = env("RAVLO_TOKEN_FILE");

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
  settings.token = std::string(first);
  return settings;
}

}  // namespace ravlo
