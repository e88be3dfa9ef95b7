// A real terminal for end-to-end tests: a command run in a tmux session of
// a chosen size, answered with keystrokes and read back from the screen.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/process.h"

namespace ravlo::test {

class Terminal {
 public:
  // Runs COMMAND (a shell command line) in a terminal of COLUMNS by ROWS.
  explicit Terminal(const std::string& command, int columns = 120, int rows = 40);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::string screen();
  // The screen with lines that wrapped joined again.
  std::string joinedScreen();
  // Sends KEYS as tmux send-keys names them ("Enter", "C-c", or text).
  void keys(const std::vector<std::string>& keys);
  // Waits for NEEDLE to appear on the screen, with a deadline generous
  // enough for a busy machine.
  bool waitFor(const std::string& needle);
  bool waitUntil(const std::function<bool(const std::string& screen)>& done);

 private:
  ProcessResult tmux(std::vector<std::string> args);

  std::string socket_;
};

// The lines of SCREEN that are not empty.
std::vector<std::string> shownLines(const std::string& screen);

// The tables drawn among LINES, each from its top border to its bottom one.
std::vector<std::vector<std::string>> tablesAmong(const std::vector<std::string>& lines);

// How many columns TABLE has, from the joins of its top border.
std::size_t tableColumns(const std::vector<std::string>& table);

// Checks TABLE as laid out for a terminal of WIDTH cells: COLUMNS columns
// of ITEMS items, a line for each row with separators and borders around
// them, and every line as wide as its top border and no wider than the
// terminal. A wrong number of lines is a fatal failure.
void expectFittedTable(const std::vector<std::string>& table, std::size_t items,
                       std::size_t columns, int width);

}  // namespace ravlo::test
