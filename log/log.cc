/*
 * Escapes each message before adding the line feed, which therefore stays real.
 */
#include "log/log.h"

namespace ravlo::log {

void Println(std::string_view msg) {
  std::string line = text::escapeText(msg);
  line += '\n';
  os::writeOut(line);
}

}  // namespace ravlo::log
