#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "os/process.h"

namespace ravlo::os {

// The target of /proc/<ppid>/exe names the file the parent runs, even when it
// is a renamed copy; /proc/<ppid>/comm (the first 15 bytes of that name)
// serves when the link can't be read. Without /proc the parent stays unknown.
std::string parentExecutableName() {
  std::string dir = "/proc/" + std::to_string(::getppid());
  std::vector<char> buf(4096);
  ssize_t n = ::readlink((dir + "/exe").c_str(), buf.data(), buf.size());
  if (n > 0 && static_cast<size_t>(n) < buf.size()) {
    std::string target(buf.data(), static_cast<size_t>(n));
    return target.substr(target.rfind('/') + 1);
  }
  std::ifstream comm(dir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace ravlo::os
