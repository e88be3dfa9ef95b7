// The listing as a person sees it: run in a real terminal (tmux), answered
// at the prompt with keystrokes, and read back from the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"

namespace ravlo::test {
namespace {

using namespace std::chrono_literals;

class Terminal {
 public:
  explicit Terminal(const std::string& command) {
    tmux({"new-session", "-d", "-s", "t", "-x", "120", "-y", "40", command});
  }
  ~Terminal() { tmux({"kill-server"}); }

  std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }
  // Waits up to five seconds for NEEDLE to appear on the screen.
  bool waitFor(const std::string& needle) {
    for (int i = 0; i < 100; i++) {
      if (screen().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  ProcessResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-u", "-L", socket, "-f", "/dev/null"});
    return runProcess("/usr/bin/tmux", args, {{"LANG", "C.UTF-8"}, {"TERM", "xterm"}});
  }
  std::string socket = "ravlo-test-" + std::to_string(getpid());
};

TEST(TerminalTest, ListingAnsweredAtThePrompt) {
  FakeService fake;
  FakeListing listing{numberedFiles(4), 2};
  fake.setResponder([&](const Received& r) { return listing.answer(r); });
  Terminal term("env UPLOAD_IP=http://" + fake.address() + " " + RAVLO_BINARY + " list; sleep 60");
  // The screen drops trailing spaces, so the prompt ends in its colon here.
  ASSERT_TRUE(term.waitFor("输入 n 下一页, q 退出:")) << term.screen();
  term.keys({"n", "Enter"});
  ASSERT_TRUE(term.waitFor("第 2/2 页")) << term.screen();

  const std::string screen = term.screen();
  const auto lines = splitLines(screen);
  const std::vector<std::string> want = {
      "共 4 个文件，第 1/2 页:",
      "┌───────────────────────────────┬───────────────────────────────┬──┐",
      "│     1  f1   1 KB  05-06 12:34 │     2  f2   1 KB  05-06 12:34 │  │",
      "└───────────────────────────────┴───────────────────────────────┴──┘",
      "",
      "输入 n 下一页, q 退出: n",
      "共 4 个文件，第 2/2 页:",
  };
  ASSERT_GE(lines.size(), want.size()) << screen;
  for (std::size_t i = 0; i < want.size(); i++) EXPECT_EQ(lines[i], want[i]) << screen;
}

}  // namespace
}  // namespace ravlo::test
