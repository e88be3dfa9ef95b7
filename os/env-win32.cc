/*
 * Reads variables and arguments through the wide Windows calls and converts them to UTF-8.
 */
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "os/env.h"
#include "os/wide-win32.h"

namespace ravlo::os {

std::string getEnv(const char* name) {
  const std::wstring wide = toWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n =
        GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return "";
    // On success N leaves out the terminator. A value of 300 characters first returns 301, the
    // buffer grows to 301, and the next call returns 300, which fits.
    if (n < value.size()) {
      value.resize(n);
      return fromWide(value);
    }
    value.resize(n);  // N is the size needed, terminator included
  }
}

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return argc > 0 ? std::vector<std::string>(argv, argv + argc) : std::vector<std::string>();
  }
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(fromWide(wide[i]));
  // The strings and their pointers are one block, freed once the copies are made.
  LocalFree(wide);
  return args;
}

}  // namespace ravlo::os
