// The program's settings: every environment variable it honours, read once
// at start into one value that travels with the service to the handlers.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"
#include "client/exclude.h"
#include "net/proxy.h"

namespace ravlo {

// How results reach standard output.
enum class OutputMode {
  kText,  // the human lines
  kJson,  // one JSON object per line
};

// How the file table is laid out.
enum class TableLayout {
  kFixed,  // three columns, whatever the terminal's width
  kFit,    // on a terminal, as many columns as fit its width (see client/table.h)
};

struct Settings {
  std::string ip{};              // UPLOAD_IP, else the built-in default host
  long idleTimeoutSeconds = 60;  // RAVLO_IDLE_TIMEOUT; 0: no limit
  // RAVLO_REPLY_TIMEOUT: how long an upload whose body went out whole waits
  // for the reply; 0: no limit.
  long replyTimeoutSeconds = 300;
  // RAVLO_RETRIES: extra attempts of a request that failed in a way safe to
  // repeat (see net/retry.h), at most 100; 0: every request is sent once.
  int retries = 2;
  bool progress = true;                   // RAVLO_PROGRESS: "0" turns terminal status output off
  bool dumbTerminal = false;              // TERM=dumb: no status output either
  bool eastAsian = false;                 // ambiguous-width characters take two cells
  OutputMode output = OutputMode::kText;  // RAVLO_OUTPUT
  bool strict = false;                    // RAVLO_STRICT: exit 2 when an item or a listing failed
  net::ProxyEnvironment proxies{};        // HTTP_PROXY, HTTPS_PROXY, NO_PROXY, for downloads
  std::string extraCertFile{};            // SSL_CERT_FILE: more trusted certificates (PEM)
  // RAVLO_TOKEN: sent as "Authorization: Bearer TOKEN" to the service only;
  // when empty, the first line of the file RAVLO_TOKEN_FILE names (see
  // readTokenFile).
  std::string token{};
  std::string tokenFile{};
  // RAVLO_MAX_RATE: the bytes per second that all uploads together may send
  // to the service; 0: no cap.
  std::uint64_t maxRate = 0;
  TableLayout table = TableLayout::kFixed;  // RAVLO_TABLE: "fixed" or "fit"

  // Walks, dry runs and transfers in flight.
  Exclusions exclude{};       // RAVLO_EXCLUDE: what walks of directory arguments leave out
  bool dryRun = false;        // RAVLO_DRY_RUN: say what would be sent or deleted, send nothing
  std::size_t transfers = 5;  // RAVLO_TRANSFERS: items in flight and connections kept, 1 to 32

  // RAVLO_VERIFY: "0" turns off the SHA-256 of sent files and the check of
  // the stored file's digest against it.
  bool verify = true;
  // RAVLO_RESUMABLE_MIN: files of at least this many bytes go up as
  // resumable uploads where the service offers them; 0: never.
  std::uint64_t resumableMin = std::uint64_t{64} << 20;
  // Where records of unfinished resumable uploads are kept:
  // %LOCALAPPDATA%\ravlo-upload on Windows, $XDG_STATE_HOME/ravlo-upload or
  // ~/.local/state/ravlo-upload elsewhere; empty when none of them is set.
  std::string stateDir{};
};

// The value of an environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;

// The settings from the variables ENV finds; a variable unset or empty takes
// its default. Errors name the first variable whose value can't be taken:
// `invalid RAVLO_OUTPUT "jsno": accepts "text" or "json"`. Values that go
// into requests are checked here too: UPLOAD_IP and the proxies must parse,
// hold no control character, and UPLOAD_IP no space; a token must be visible
// ASCII, and its error never shows it.
Result<Settings> parseSettings(const EnvLookup& env);

// SETTINGS with its token taken from the first line of its token file, when
// it names one and no token was given; a file that can't be read or holds no
// token is an error naming RAVLO_TOKEN_FILE.
Result<Settings> readTokenFile(Settings settings);

// Whether the file SSL_CERT_FILE names, when it names one, can be read and
// holds a PEM certificate; the error names the variable.
Status checkCertFile(const Settings& settings);

}  // namespace ravlo
