// The program's command tree and its start-up sequence.
#pragma once

namespace ravlo {

// Starts the signal listener, sets ip from UPLOAD_IP, builds the command tree,
// runs the parser over the arguments and returns the process's exit status.
int runMain(int argc, char** argv);

}  // namespace ravlo
