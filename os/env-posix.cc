/*
 * Copies environment variables and arguments into strings; an unset variable or a count of zero
 * gives an empty result.
 */
#include <cstdlib>

#include "os/env.h"

namespace ravlo::os {

std::string getEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> programArguments(int argc, char** argv) {
  return argc > 0 ? std::vector<std::string>(argv, argv + argc) : std::vector<std::string>();
}

}  // namespace ravlo::os
