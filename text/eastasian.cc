/*
 * The override variable, when non-empty, decides alone; otherwise the platform's test does, and
 * eastAsianMode keeps its first answer.
 */
#include "text/eastasian.h"

#include <string>

#include "os/env.h"

namespace ravlo::text {

bool detectEastAsianMode() {
  const std::string forced = os::getEnv(kEastAsianVariable);
  if (!forced.empty()) return forced == "1";
  return platformEastAsianMode();
}

bool eastAsianMode() {
  static const bool mode = detectEastAsianMode();
  return mode;
}

}  // namespace ravlo::text
