#include <chrono>

#include "os/file.h"

namespace ravlo::os {

std::uint32_t randomU32() {
  std::uint32_t v = 0;
  if (secureRandom(&v, sizeof v)) return v;
  // Without the system source a mix of the clock still does for names.
  auto x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::uint32_t>(x);
}

}  // namespace ravlo::os
