/*
 * Serves standard input, output and error through plain POSIX calls. Calls interrupted by a signal
 * are repeated; any other failure ends a write silently and makes a read look like the end of
 * input.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "os/console.h"

namespace ravlo::os {
namespace {

void writeFd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // write may take only part of the text; the rest goes out in the next round.
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

// The terminal takes UTF-8 as it is; SIGPIPE is set up by the signal listener.
void initConsole() {}

void writeStream(OutStream stream, std::string_view text) {
  writeFd(stream == OutStream::kOut ? STDOUT_FILENO : STDERR_FILENO, text);
}

ErrTerminal errTerminal() {
  ErrTerminal t;
  t.isTerminal = ::isatty(STDERR_FILENO) == 1;
  if (!t.isTerminal) return t;
  t.vt = true;
  winsize size{};
  // When the call fails, columns keeps its 0 for an unknown width.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) t.columns = size.ws_col;
  return t;
}

std::size_t outTerminalColumns() {
  winsize size{};
  if (::isatty(STDOUT_FILENO) != 1 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::size_t readIn(char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

}  // namespace ravlo::os
