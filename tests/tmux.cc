/*
 * Drives a command inside a private tmux server and checks what it draws. Each Terminal owns one
 * server, found by its socket name, and the calls to it go through one helper that runs the tmux
 * program. Waiting means capturing the screen repeatedly until a condition holds. The free
 * functions then work on captured text: they drop blank lines, cut out box-drawn tables and
 * measure their layout.
 */
#include "tests/tmux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support.h"
#include "text/width.h"

namespace ravlo::test {

using namespace std::chrono_literals;

namespace {

// One server per terminal: a new one on the socket of one just killed may
// find it still going away.
std::string newSocketName() {
  // The process id keeps test programs running at once apart, and the counter keeps terminals
  // within one program apart.
  static std::atomic<int> made = 0;
  return "ravlo-test-" + std::to_string(getpid()) + "-" + std::to_string(made++);
}

}  // namespace

Terminal::Terminal(const std::string& command, int columns, int rows) : socket_(newSocketName()) {
  tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y", std::to_string(rows),
        command});
}

Terminal::~Terminal() {
  tmux({"kill-server"});
}

std::string Terminal::screen() {
  return tmux({"capture-pane", "-p", "-t", "t"}).out;
}

std::string Terminal::joinedScreen() {
  return tmux({"capture-pane", "-p", "-J", "-t", "t"}).out;
}

void Terminal::keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args{"send-keys", "-t", "t"};
  // Each key stays an argument of its own, so "2 5" is typed with its space while "Enter" is
  // pressed as a key.
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

bool Terminal::waitFor(const std::string& needle) {
  return waitUntil([&](const std::string& s) { return s.find(needle) != std::string::npos; });
}

bool Terminal::waitUntil(const std::function<bool(const std::string& screen)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The condition sees a fresh capture each time, possibly of a half-drawn screen, so it must
    // itself tell when the output is whole.
    if (done(screen())) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

ProcessResult Terminal::tmux(std::vector<std::string> args) {
  // The empty configuration keeps the user's own tmux settings from changing the screen.
  args.insert(args.begin(), {"tmux", "-u", "-L", socket_, "-f", "/dev/null"});
  return runProcess("/usr/bin/tmux", args, {{"LANG", "C.UTF-8"}, {"TERM", "xterm"}});
}

std::vector<std::string> shownLines(const std::string& screen) {
  std::vector<std::string> lines = splitLines(screen);
  std::erase(lines, "");
  return lines;
}

std::vector<std::vector<std::string>> tablesAmong(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> tables;
  bool inside = false;
  for (const auto& line : lines) {
    if (line.starts_with("┌")) {
      tables.emplace_back();
      inside = true;
    }
    // A table whose bottom border is not drawn yet is returned too, as far as it goes.
    if (inside) tables.back().push_back(line);
    if (line.starts_with("└")) inside = false;
  }
  return tables;
}

std::size_t tableColumns(const std::vector<std::string>& table) {
  if (table.empty()) return 0;
  std::size_t joins = 0;
  for (std::size_t at = 0; (at = table[0].find("┬", at)) != std::string::npos; at++) joins++;
  return joins + 1;
}

void expectFittedTable(const std::vector<std::string>& table, std::size_t items,
                       std::size_t columns, int width) {
  std::string drawn;
  for (const auto& line : table) drawn += line + "\n";
  EXPECT_EQ(tableColumns(table), columns) << drawn;
  // Rounded up, so COLUMNS must not be 0: 9 items in 2 columns take 5 rows, hence 11 lines.
  const std::size_t rows = (items + columns - 1) / columns;
  ASSERT_EQ(table.size(), 2 * rows + 1) << drawn;  // rows, separators, borders
  for (const auto& line : table) {
    const std::size_t cells = text::displayWidth(line, false);
    EXPECT_EQ(cells, text::displayWidth(table[0], false)) << line;
    EXPECT_LE(cells, static_cast<std::size_t>(width)) << line;
  }
}

}  // namespace ravlo::test
