#include "base/wildcard.h"
#include "os/match.h"

namespace ravlo::os {

// The C library of Windows has no wildcard match of its own.
bool matchElement(std::string_view pattern, std::string_view name) {
  return wildcardMatch(pattern, name, true);
}

}  // namespace ravlo::os
