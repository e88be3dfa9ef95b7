// The process's place among other processes.
#pragma once

#include <string>

namespace ravlo::os {

// The file name, without directories, of the parent process's executable, such
// as "explorer.exe" or "bash"; empty when it cannot be found.
std::string parentExecutableName();

}  // namespace ravlo::os
