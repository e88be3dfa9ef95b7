// The program's command tree and its start-up sequence.
#pragma once

#include <string>
#include <vector>

namespace ravlo {

// Starts the signal listener, reads the settings (ending with status 1 on
// one it can't take), makes the service from them, builds
// the command tree, runs the parser over ARGS (program name first, when there
// is one) and returns the process's exit status. Ends the process with status 1, after a
// notice, when started from the Windows file explorer.
int runMain(const std::vector<std::string>& args);

}  // namespace ravlo
