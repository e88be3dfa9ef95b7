// Console lines on standard output.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"
#include "os/console.h"
#include "text/escape.h"

namespace ravlo::log {

// Writes MSG and a line feed to standard output in one write. A line holds
// text from outside (reply texts, file names, errors), so its control
// characters are written as visible escapes (text::escapeText): the line
// stays one line and cannot drive the terminal.
void Println(std::string_view msg);

// Formats MSG with ARGS (see ravlo::format) and writes the result as Println
// does.
template <class... A>
void Printf(std::string_view msg, const A&... args) {
  Println(ravlo::format(msg, args...));
}

}  // namespace ravlo::log
