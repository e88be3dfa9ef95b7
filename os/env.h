// The process's environment: its variables and its arguments, as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace ravlo::os {

// The value of environment variable NAME; empty when unset.
std::string getEnv(const char* name);

// The process arguments, program name first. On Windows they come from the
// wide command line, so that names outside the console's code page arrive
// intact; elsewhere they are ARGV as given.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace ravlo::os
