#include "client/commands.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <string>
#include <vector>

#include "os/wide-win32.h"

// The arguments come from the wide command line, as UTF-8, so that names
// outside the console's code page arrive intact.
int main(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return ravlo::runMain(argc, argv);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(ravlo::os::fromWide(wide[i]));
  LocalFree(wide);
  std::vector<char*> ptrs;
  for (auto& arg : args) ptrs.push_back(arg.data());
  ptrs.push_back(nullptr);
  return ravlo::runMain(count, ptrs.data());
}
#else
int main(int argc, char** argv) {
  return ravlo::runMain(argc, argv);
}
#endif
