#include "log/log.h"

namespace ravlo::log {

void Println(std::string_view msg) {
  std::string line;
  line.reserve(msg.size() + 1);
  line.append(msg);
  line += '\n';
  os::writeOut(line);
}

}  // namespace ravlo::log
