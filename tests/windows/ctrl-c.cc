// Delivers Ctrl+C to a program in tests: built as ctrl-c.exe, it attaches to
// a console (making one when it has none), starts the program named by its
// first argument with the remaining arguments on that console, with this
// process's standard output and error, and once a line arrives on its own
// standard input sends CTRL_C_EVENT to every process of the console. It
// writes "ctrl-c sent" to standard error and ends with the program's exit
// status.
#include <windows.h>

#include <string>

namespace {

// Keeps this process alive through the event it sends; unlike ignoring the
// event, a handler is not inherited by the program.
BOOL WINAPI survive(DWORD) {
  return TRUE;
}

HANDLE inheritable(HANDLE h) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);
  return copy;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  HANDLE err = inheritable(GetStdHandle(STD_ERROR_HANDLE));
  if (GetConsoleWindow() == nullptr) AllocConsole();
  SetConsoleCtrlHandler(survive, TRUE);

  std::wstring line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += L' ';
    line += L'"';
    line += argv[i];
    line += L'"';
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return 3;
  }
  char c = 0;
  DWORD got = 0;
  ReadFile(in, &c, 1, &got, nullptr);
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const char sent[] = "ctrl-c sent\n";
  DWORD put = 0;
  WriteFile(err, sent, sizeof sent - 1, &put, nullptr);

  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 3;
  GetExitCodeProcess(pi.hProcess, &status);
  return static_cast<int>(status);
}
