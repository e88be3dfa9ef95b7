// Advice for people at a terminal: when every item of a batch failed for
// the same cause, and that cause is usually a setting, one line after the
// failure summary says what to do about it.
#pragma once

#include <string>

#include "client/outcome.h"
#include "client/settings.h"

namespace ravlo {

// The causes a hint knows how to help with.
enum class HintCause {
  kNone,          // none of the ones below
  kUnresolved,    // the service's host name does not resolve
  kPlainHttp,     // an HTTPS address answered by a service that speaks plain HTTP
  kUnauthorized,  // the service answered 401
  kRefused,       // nothing accepted the connection
};

// What caused FAILURE, as far as the hints tell causes apart.
HintCause hintCause(const Failure& failure);

// The hint line for CAUSE in a run with SETTINGS, without its line feed;
// empty when there is nothing to advise.
std::string hintLine(HintCause cause, const Settings& settings);

}  // namespace ravlo
