#include "client/commands.h"

int main(int argc, char** argv) { return ravlo::runMain(argc, argv); }
