/*
 * Turns requests and failures into log lines. Request targets pass through loggedTarget, which
 * blanks query values, before they are quoted; accessLogLine only returns its line, while logError
 * writes to standard error.
 */
#include "server/access_log.h"

#include <cstdio>

#include "base/format.h"

namespace ravlo::server {

std::string loggedTarget(std::string_view target) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, mark + 1));
  std::string_view query = target.substr(mark + 1);
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view element = query.substr(0, amp);
    // Cut at the first "=", so "b=x=y" becomes "b=…". Empty elements add nothing, which keeps "&&"
    // as it was.
    if (const std::size_t eq = element.find('='); eq != std::string_view::npos) {
      out.append(element.substr(0, eq + 1)) += "…";
    } else if (!element.empty()) {
      out += "…";
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string accessLogLine(std::string_view method, std::string_view target, int status,
                          std::uint64_t bytes, long long ms) {
  return format("%s %s %d %d %dms\n", method, quote(loggedTarget(target)), status, bytes, ms);
}

void logError(std::string_view text) {
  std::string line = "error: " + std::string(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace ravlo::server
