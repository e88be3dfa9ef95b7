// What the fuzz targets share: a failed property aborts with a message, so
// libFuzzer saves the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace ravlo::fuzz {

inline bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decodeAt(text, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

}  // namespace ravlo::fuzz
