#include "client/commands.h"
#include "os/env.h"

int main(int argc, char** argv) {
  return ravlo::runMain(ravlo::os::programArguments(argc, argv));
}
