// Console lines on standard output.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"
#include "os/console.h"

namespace ravlo::log {

// Writes MSG and a line feed to standard output in one write.
void Println(std::string_view msg);

// Formats MSG with ARGS (see ravlo::format) and writes the result and a line
// feed to standard output in one write.
template <class... A>
void Printf(std::string_view msg, const A&... args) {
  std::string line = ravlo::format(msg, args...);
  line += '\n';
  os::writeOut(line);
}

}  // namespace ravlo::log
