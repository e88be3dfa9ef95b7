#include <windows.h>

#include <algorithm>
#include <cstring>

#include "os/console.h"
#include "os/wide-win32.h"

namespace ravlo::os {
namespace {

bool isConsole(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// A console takes the text as UTF-16; a file or pipe gets the UTF-8 bytes.
void writeHandle(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  if (isConsole(h)) {
    const std::wstring wide = toWide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
      if (!WriteConsoleW(h, rest.data(), want, &put, nullptr) || put == 0) return;
      rest.remove_prefix(put);
    }
    return;
  }
  while (!text.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size(), MAXDWORD));
    if (!WriteFile(h, text.data(), want, &put, nullptr) || put == 0) return;
    text.remove_prefix(put);
  }
}

// Console input converted to UTF-8 but not yet handed out. Only the main
// thread reads standard input.
struct ConsoleInput {
  std::string pending;
  wchar_t highSurrogate = 0;  // the first half of a pair split between reads
  bool ended = false;         // Ctrl+Z was typed at the start of a line
};

std::size_t readConsole(HANDLE h, char* buf, std::size_t n) {
  static ConsoleInput in;
  while (in.pending.empty()) {
    if (in.ended) return 0;
    wchar_t wbuf[4096];
    std::wstring chunk;
    if (in.highSurrogate != 0) chunk += in.highSurrogate;
    in.highSurrogate = 0;
    DWORD got = 0;
    if (!ReadConsoleW(h, wbuf, 4096, &got, nullptr) || got == 0) return 0;
    chunk.append(wbuf, got);
    if (chunk[0] == 0x1A) {
      in.ended = true;
      return 0;
    }
    if (IS_HIGH_SURROGATE(chunk.back())) {
      in.highSurrogate = chunk.back();
      chunk.pop_back();
    }
    in.pending = fromWide(chunk);
  }
  const std::size_t k = std::min(n, in.pending.size());
  std::memcpy(buf, in.pending.data(), k);
  in.pending.erase(0, k);
  return k;
}

}  // namespace

// Both output streams take VT sequences where the console can; older
// consoles refuse the mode and keep working without it.
void initConsole() {
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    DWORD mode;
    if (h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) &&
        (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
      SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
}

void writeStream(OutStream stream, std::string_view text) {
  writeHandle(stream == OutStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, text);
}

ErrTerminal errTerminal() {
  ErrTerminal t;
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return t;
  t.isTerminal = true;
  t.vt = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(h, &info)) {
    t.columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  }
  return t;
}

// The console moves to the next line as soon as a line's last column is
// written, and the line feed after it would leave an empty line: one
// column less.
std::size_t outTerminalColumns() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!isConsole(h) || !GetConsoleScreenBufferInfo(h, &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
}

std::size_t readIn(char* buf, std::size_t n) {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || n == 0) return 0;
  if (isConsole(h)) return readConsole(h, buf, n);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, MAXDWORD));
  if (!ReadFile(h, buf, want, &got, nullptr)) return 0;  // a closed pipe is the end too
  return got;
}

}  // namespace ravlo::os
