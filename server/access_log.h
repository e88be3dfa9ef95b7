// The service's log on standard error: one line per answered request,
// which shows no secret a client sent, and the failures behind replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravlo::server {

// The raw request TARGET as logged: its path, and each query value replaced
// by "…" (an element without "=" as a whole), since a query may carry an
// access token: "/file-server?access_token=…&page=…".
std::string loggedTarget(std::string_view target);

// The log line of a request: "METHOD "TARGET" STATUS BYTES MSms\n", with the
// target as loggedTarget() gives it, quoted with escapes.
std::string accessLogLine(std::string_view method, std::string_view target, int status,
                          std::uint64_t bytes, long long ms);

// Logs the failure TEXT: "error: TEXT\n".
void logError(std::string_view text);

}  // namespace ravlo::server
