/*
 * Turns the command-line arguments into a Settings value or an error that names the flag at fault,
 * and supplies the help text and the URL prefix for stored files. parseSettings walks the
 * arguments once and hands values that need a format to small parsers and checkers. Some of these
 * write into Settings themselves, while others only judge the text and leave the storing to the
 * caller. Rules that tie flags together run after the walk, since flags may come in any order.
 * filesPrefix relies on the form parseBase gives to the base path.
 */
#include "server/settings.h"

#include <charconv>
#include <string_view>

#include "base/ascii.h"
#include "base/format.h"
#include "server/name_db.h"

namespace ravlo::server {
namespace {

// Splits "HOST:PORT" or "[V6]:PORT" into SETTINGS.
Status parseListen(std::string_view text, Settings& settings) {
  // The last colon splits, so the colons of an IPv6 address stay in the host: "[::1]:8080" gives
  // "[::1]" and "8080".
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return fail("--listen " + std::string(text), "want HOST:PORT");
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  // The brackets come off before the empty test below, so "[]:80" is refused for its empty host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int n = -1;
  // from_chars reads a leading minus but no plus sign or spaces, hence the test for n < 0. It also
  // stops quietly at the first character that is not a digit, so "80x" is caught only by comparing
  // end with the end of the text.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
      n < 0 || n > 65535) {
    return fail("--listen " + std::string(text), "want HOST:PORT with a port from 0 to 65535");
  }
  settings.host = host;
  settings.port = n;
  return Ok{};
}

// Takes plain decimal digits up to the largest 64-bit value; a larger number sets ec and is
// refused. Zero is accepted here, unlike in parseCount. For an unsigned type from_chars takes no
// minus sign, so "-1" fails instead of wrapping round.
Status parseSize(std::string_view text, Settings& settings) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return fail("--max-size " + std::string(text), "want a number of bytes");
  }
  settings.maxSize = n;
  return Ok{};
}

// A count for the flag NAME, from 1 to MAX.
Status parseCount(std::string_view name, std::string_view text, unsigned max, unsigned& out) {
  // OUT is written only on success, so a refused value leaves the earlier setting as it was.
  unsigned n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 1 || n > max) {
    return fail(std::string(name) + " " + std::string(text),
                "want a whole number from 1 to " + std::to_string(max));
  }
  out = n;
  return Ok{};
}

// Leaves the base either empty or starting with a slash and not ending in one, so that paths can
// be appended to it directly. "/api//" becomes "/api", and "/" becomes "". The loop stops at one
// character so that "/" still passes the test for a leading slash.
Status parseBase(std::string_view text, Settings& settings) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  if (text.empty() || text.front() != '/') {
    return fail("--base " + std::string(text), "want a path starting with /");
  }
  settings.base = text == "/" ? "" : std::string(text);
  return Ok{};
}

// A libpq connection string or URI that libpq reads, without a password:
// that belongs in libpq's password file, never on a command line.
Status checkDatabase(const std::string& conninfo) {
  Status checked = checkConninfo(conninfo);
  if (checked) return checked;
  // The message is expected to read as a prefix, ": " and a reason. Only the reason is kept, and
  // fail puts the flag in front of it.
  std::string why = checked.error();
  why.erase(0, why.find(": ") + 2);  // the flag names what it is
  return fail("--database", why);
}

Status checkEndpoint(std::string_view url) {
  std::string_view rest = url;
  bool scheme = rest.starts_with("http://") || rest.starts_with("https://");
  rest.remove_prefix(scheme ? rest.find("//") + 2 : 0);
  if (!scheme || rest.empty() || rest.front() == '/') {
    return fail("--s3-endpoint " + std::string(url), "want an http:// or https:// URL");
  }
  return Ok{};
}

// A bucket name as S3 takes it: 3 to 63 lowercase letters, digits, dots and
// hyphens, starting and ending with a letter or digit.
Status checkBucket(std::string_view name) {
  auto plain = [](char c) { return isDigitASCII(c) || (c >= 'a' && c <= 'z'); };
  // The length test comes first because front and back must not be called on an empty name.
  bool ok = name.size() >= 3 && name.size() <= 63 && plain(name.front()) && plain(name.back());
  for (char c : name) ok = ok && (plain(c) || c == '.' || c == '-');
  if (!ok) {
    return fail("--s3-bucket " + std::string(name),
                "want 3 to 63 lowercase letters, digits, dots or hyphens");
  }
  return Ok{};
}

// Upper-case letters pass here, unlike in a bucket name. An empty region is refused, so
// "--s3-region=" does not fall back to the default.
Status checkRegion(std::string_view region) {
  bool ok = !region.empty();
  for (char c : region) ok = ok && (isLetterASCII(c) || isDigitASCII(c) || c == '-');
  if (!ok) return fail("--s3-region " + std::string(region), "want letters, digits and hyphens");
  return Ok{};
}

// The flags of shared storage go together, and only with it.
Status checkStorage(const Settings& settings, bool rootGiven) {
  // The pairs point into SETTINGS instead of copying it. Their order decides which flag is named
  // when several are wrong. The region is left out because it has a default, so its value can't
  // show whether the flag was given; parseSettings tracks that itself.
  const std::pair<const char*, const std::string*> s3[] = {
      {"--s3-endpoint", &settings.s3Endpoint},
      {"--s3-bucket", &settings.s3Bucket},
      {"--s3-credentials", &settings.s3Credentials},
  };
  // An empty connection string means local storage. parseSettings refuses an empty --database, so
  // this can't be confused with a flag given without a value.
  if (settings.database.empty()) {
    for (const auto& [flag, value] : s3) {
      if (!value->empty()) return fail(flag, "needs --database");
    }
    return Ok{};
  }
  if (rootGiven) return fail("--root and --database", "give one or the other");
  for (const auto& [flag, value] : s3) {
    if (value->empty()) return fail("--database", std::string("needs ") + flag);
  }
  return Ok{};
}

}  // namespace

// ARGS must not include the program name, which would be refused as an unknown argument. The first
// error ends the parse. When a flag is repeated, the last value wins. --help and --version only
// set a field, so the remaining arguments and the cross-flag rules are still checked and can still
// fail.
Result<Settings> parseSettings(const std::vector<std::string>& args) {
  Settings settings;
  // The root and the region have defaults, so these two record whether the flag itself was seen.
  bool rootGiven = false;
  bool regionGiven = false;
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      settings.help = true;
      continue;
    }
    if (arg == "--version") {
      settings.version = true;
      continue;
    }
    // Switches match only as whole arguments: "--no-web=1" gets past these tests and is then
    // refused as unknown.
    if (arg == "--private-files") {
      settings.privateFiles = true;
      continue;
    }
    if (arg == "--no-web") {
      settings.web = false;
      continue;
    }
    std::string_view name = arg;
    std::string value;
    // The first equals sign splits, so a value may hold more of them: "--database=host=db
    // dbname=x" gives "host=db dbname=x".
    size_t eq = arg.find('=');
    if (arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // Keep this list in step with the chain below. Its last branch takes whatever is left as
    // --base, so a name added only here would be parsed as a base path.
    bool known = name == "--root" || name == "--listen" || name == "--cert" || name == "--key" ||
                 name == "--max-size" || name == "--base" || name == "--max-connections" ||
                 name == "--idle-timeout" || name == "--head-timeout" || name == "--token-file" ||
                 name == "--partial-expiry" || name == "--database" || name == "--s3-endpoint" ||
                 name == "--s3-bucket" || name == "--s3-region" || name == "--s3-credentials";
    if (!known) return fail("unknown argument", quote(arg));
    // Without an equals sign the next argument is the value, whatever it looks like: "--root
    // --listen" names a directory "--listen". "--root=" has a value, the empty one, and does not
    // reach for the next argument.
    if (eq == std::string_view::npos) {
      if (i + 1 == args.size()) return fail(std::string(name), "missing value");
      value = args[++i];
    }
    Status st = Ok{};
    if (name == "--root") {
      if (value.empty()) return fail("--root", "empty directory name");
      settings.root = value;
      rootGiven = true;
    } else if (name == "--listen") {
      st = parseListen(value, settings);
    } else if (name == "--cert") {
      settings.certFile = value;
    } else if (name == "--key") {
      settings.keyFile = value;
    } else if (name == "--token-file") {
      if (value.empty()) return fail("--token-file", "empty file name");
      settings.tokenFile = value;
    } else if (name == "--max-size") {
      st = parseSize(value, settings);
    } else if (name == "--max-connections") {
      st = parseCount(name, value, 1000000, settings.maxConnections);
    } else if (name == "--idle-timeout") {
      st = parseCount(name, value, 86400, settings.idleTimeout);
    } else if (name == "--head-timeout") {
      st = parseCount(name, value, 86400, settings.headTimeout);
    } else if (name == "--partial-expiry") {
      st = parseCount(name, value, 365 * 86400, settings.partialExpiry);
    } else if (name == "--database") {
      if (value.empty()) return fail("--database", "empty connection string");
      st = checkDatabase(value);
      // Stored before the result of the check is looked at, which does no harm: on failure the
      // return after the chain drops the whole Settings. The S3 branches do the same.
      settings.database = value;
    } else if (name == "--s3-endpoint") {
      st = checkEndpoint(value);
      settings.s3Endpoint = value;
    } else if (name == "--s3-bucket") {
      st = checkBucket(value);
      settings.s3Bucket = value;
    } else if (name == "--s3-region") {
      st = checkRegion(value);
      settings.s3Region = value;
      regionGiven = true;
    } else if (name == "--s3-credentials") {
      if (value.empty()) return fail("--s3-credentials", "empty file name");
      settings.s3Credentials = value;
    } else {
      st = parseBase(value, settings);
    }
    if (!st) return std::move(st).takeError();
  }
  // Emptiness stands for absence here, so "--cert=" counts as not giving the flag.
  if (settings.certFile.empty() != settings.keyFile.empty()) {
    return fail("--cert and --key", "give both or neither");
  }
  if (settings.privateFiles && settings.tokenFile.empty()) {
    return fail("--private-files", "needs --token-file");
  }
  if (regionGiven && settings.database.empty()) return fail("--s3-region", "needs --database");
  if (Status st = checkStorage(settings, rootGiven); !st) return std::move(st).takeError();
  return settings;
}

std::string usageText() {
  // The text starts right after the parenthesis so that no blank line is printed first, and a
  // closing parenthesis followed by a double quote inside it would end the literal. The defaults
  // are typed in by hand, so a changed default in Settings must be changed here too.
  return R"(Usage: ravlo-file-server [flags]

Serves the file service: uploads (POST, multipart/form-data with parts named
"files"), the paged listing (GET ?page=N&page_size=M) and deletion
(DELETE ?filename=NAME) under the base path, resumable uploads (tus 1.0.0)
at <base>/uploads, and every stored file at <parent of base>/files/<name>.

Flags:
  --root DIR        storage directory, created if missing (default ravlo-files)
  --listen ADDR     HOST:PORT to listen on; port 0 picks a free port
                    (default 127.0.0.1:8080). The first line on standard
                    output is "listening on URL" with the actual address.
  --cert FILE       TLS certificate (PEM); with --key, serve HTTPS
  --key FILE        TLS private key (PEM)
  --max-size BYTES  largest file accepted (default 1073741824, 1 GiB); a
                    request body longer than this plus 64 KiB is refused
                    with 413 before it is read
  --base PATH       base path of the API (default /file-server)
  --max-connections N
                    connections open at once (default 4096; at most what the
                    open-file limit allows, two descriptors each); more
                    wait to be accepted
  --idle-timeout SECONDS
                    a connection silent this long within a request or reply
                    is closed (default 60)
  --head-timeout SECONDS
                    time a connection has for each request head, counted
                    from its opening (TLS handshake included) or from its
                    previous reply; a kept-alive connection idle this long
                    is closed too (default 10)
  --token-file FILE access tokens, one a line (blank lines and lines
                    starting with # are skipped); every request under the
                    base path then needs "Authorization: Bearer TOKEN", or
                    gets 401. The file is read again on SIGHUP.
  --private-files   stored files need a token too (with --token-file)
  --partial-expiry SECONDS
                    an unfinished resumable upload (at <base>/uploads) is
                    removed this long after its last data (default 86400)
  --no-web          do not serve the web page (at the parent of the base
                    path, "/" by default)

Shared storage, for several services on the same files (instead of --root):
  --database CONNINFO
                    PostgreSQL connection string or URI for the names; a
                    password goes in libpq's password file (PGPASSFILE,
                    ~/.pgpass), not here. The schema is created or updated
                    at start.
  --s3-endpoint URL the S3-compatible API holding the bytes (http:// or
                    https://; path-style requests)
  --s3-bucket NAME  the bucket, created when missing
  --s3-region REGION
                    the region requests are signed for (default us-east-1)
  --s3-credentials FILE
                    "access_key_id=..." and "secret_access_key=..." lines
                    (# comments skipped); read again on SIGHUP
  -h, --help        show this text
  --version         show the version

Limits: a request head (request line and header fields) may take 60 KiB
and 1,000 fields; a longer one, or one with more fields, gets 431. A part
head in a form may take 16 KiB. Request bodies with a Content-Encoding get 415;
conflicting Content-Length fields, a Transfer-Encoding other than chunked,
or both together get 400. A malformed form gets 400; files under /files/
answer single byte ranges (206, or 416 past the end).

One access-log line per request goes to standard error:
METHOD "TARGET" STATUS BYTES MILLISECONDSms.
)";
}

// Replaces the last segment of the base path with "files": "/a/b" gives "/a/files/", while
// "/file-server" and the empty base both give "/files/". The result ends in a slash, ready for a
// file name.
std::string filesPrefix(const Settings& settings) {
  std::string_view base = settings.base;
  size_t slash = base.rfind('/');
  std::string prefix(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash));
  return prefix + "/files/";
}

}  // namespace ravlo::server
