// Downloads with the platform's default client settings: proxies from the
// environment, HTTP/2 when offered, redirects followed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ravlo::net {

enum class FetchFailure {
  None,
  NoResponse,  // no reply: bad URL, connection, TLS, too many redirects
  Aborted,     // ON_HEAD or ON_DATA failed
  ReadBody,    // the body could not be read to its end
};

// How a fetch ended. ERROR: for NoResponse the client's text
// (`Get "url": cause`); for Aborted the hook's error text unchanged; for
// ReadBody the read error.
struct FetchOutcome {
  FetchFailure failure = FetchFailure::None;
  std::string error;
};

// GETs URL. ON_HEAD gets the final status once, before any body byte;
// ON_DATA gets the decoded body piece by piece.
FetchOutcome fetch(const std::string& url, const std::function<Status(int status)>& onHead,
                   const std::function<Status(std::string_view chunk)>& onData);

}  // namespace ravlo::net
