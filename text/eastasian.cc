#include "text/eastasian.h"

#include <cstdlib>
#include <string_view>

namespace ravlo::text {

bool detectEastAsianMode() {
  const char* forced = std::getenv(kEastAsianVariable);
  if (forced && *forced) return std::string_view(forced) == "1";
  return platformEastAsianMode();
}

bool eastAsianMode() {
  static const bool mode = detectEastAsianMode();
  return mode;
}

}  // namespace ravlo::text
