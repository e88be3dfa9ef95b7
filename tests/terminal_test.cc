// The listing as a person sees it: run in a real terminal (tmux), answered
// at the prompt with keystrokes, and read back from the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <unistd.h>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"
#include "text/width.h"

namespace ravlo::test {
namespace {

using namespace std::chrono_literals;

class Terminal {
 public:
  explicit Terminal(const std::string& command, int columns = 120) {
    tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y", "40", command});
  }
  ~Terminal() { tmux({"kill-server"}); }

  std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }
  // Waits for NEEDLE to appear on the screen, with a deadline generous
  // enough for a busy machine.
  bool waitFor(const std::string& needle) {
    return waitUntil([&](const std::string& s) { return s.find(needle) != std::string::npos; });
  }
  bool waitUntil(const std::function<bool(const std::string& screen)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(screen())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  ProcessResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-u", "-L", socket, "-f", "/dev/null"});
    return runProcess("/usr/bin/tmux", args, {{"LANG", "C.UTF-8"}, {"TERM", "xterm"}});
  }
  // One server per terminal: a new one on the socket of one just killed
  // may find it still going away.
  static inline int made = 0;
  std::string socket = "ravlo-test-" + std::to_string(getpid()) + "-" + std::to_string(made++);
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

// The lines of SCREEN that are not empty.
std::vector<std::string> shownLines(const std::string& screen) {
  std::vector<std::string> lines = splitLines(screen);
  std::erase(lines, "");
  return lines;
}

// RAVLO_TABLE=fit in terminals of several widths: the table takes the
// columns that fit, and its lines, with Chinese and emoji names among them,
// stand whole and straight on the screen.
TEST(TerminalTest, FittedTableAtEachWidth) {
  FakeService fake;
  FakeListing listing{numberedFiles(9)};
  listing.files[1].Name = "报告.docx";
  listing.files[4].Name = "📷 照片.jpg";
  listing.files[7].Name = "中文名字很长的文件名称一二三四五六七八.pdf";  // cut at 30 cells
  fake.setResponder([&](const Received& r) { return listing.answer(r); });
  const struct {
    int width;
    std::size_t columns;
    std::string longName;  // cut at 30 cells, or to fit
  } cases[] = {{200, 3, "中文名字很长的文件名称一二三… "},
               {120, 2, "中文名字很长的文件名称一二三… "},
               {80, 1, "中文名字很长的文件名称一二三… "},
               {40, 1, "中文名字很… "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Terminal term("env RAVLO_TABLE=fit UPLOAD_IP=http://" + fake.address() + " " + RAVLO_BINARY +
                      " list; echo 完成; sleep 60",
                  c.width);
    ASSERT_TRUE(term.waitFor("完成")) << term.screen();
    const std::string screen = term.screen();
    const auto lines = shownLines(screen);
    ASSERT_GE(lines.size(), 4u) << screen;
    EXPECT_EQ(lines.front(), "共 9 个文件，第 1/1 页:");
    EXPECT_EQ(lines.back(), "完成");
    const std::string& top = lines[1];
    std::size_t joins = 0;
    for (std::size_t at = 0; (at = top.find("┬", at)) != std::string::npos; at++) joins++;
    EXPECT_EQ(joins + 1, c.columns) << screen;
    const std::size_t rows = (9 + c.columns - 1) / c.columns;
    ASSERT_EQ(lines.size(), 2 * rows + 1 + 2) << screen;  // rows, separators, borders
    for (std::size_t i = 1; i + 1 < lines.size(); i++) {
      const std::size_t cells = text::displayWidth(lines[i], false);
      EXPECT_EQ(cells, text::displayWidth(top, false)) << lines[i];
      EXPECT_LE(cells, static_cast<std::size_t>(c.width)) << lines[i];
    }
    EXPECT_NE(screen.find(c.longName), std::string::npos) << screen;
    EXPECT_NE(screen.find("📷 照片.jpg"), std::string::npos) << screen;
  }
}

// An upload whose large file the service holds back mid-way: the status
// line stands below the lines of the items that finished, which stay
// intact, and after the batch the screen holds the result lines and the
// summary of the failed item alone.
TEST(TerminalTest, UploadStatusLineComesAndGoes) {
  FakeService fake;
  TempDir dir;
  const std::string big = dir.write("big.bin", std::string(32 << 20, 'b'));
  const std::string small = dir.write("a.txt", "a");
  const std::string refused = dir.write("坏.txt", "x");
  fake.setResponder([&](const Received& r) -> Answer {
    if (r.uploadName() == "坏.txt")
      return {
          .body =
              R"({"code":3,"data":{"failed":[{"name":"坏.txt","reason":"类型不允许: 坏.txt"}]}})"};
    return fake.defaultAnswer(r);
  });
  // The large body is not read until the test has seen the status line.
  std::atomic<bool> release{false};
  fake.setBeforeBody([&](const Received& head) {
    if (head.header("Content-Length").size() < 8) return;  // under 10 MB
    while (!release) std::this_thread::sleep_for(10ms);
  });
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } releaseOnExit{release};

  Terminal term("env UPLOAD_IP=http://" + fake.address() + " " + RAVLO_BINARY + " " + big + " " +
                small + " " + refused + "; echo 完成; sleep 60");
  const std::string root = "http://" + fake.address() + "/files/";
  const std::vector<std::string> results = {root + "a.txt", "类型不允许: 坏.txt"};
  // Mid-way: two items done, the large one's name on the status line.
  std::string screen;
  const bool midway = term.waitUntil([&](const std::string& s) {
    screen = s;
    const auto lines = shownLines(s);
    return lines.size() == 3 && lines[2].starts_with("上传 2/3  ") &&
           lines[2].find("/32.0 MB  ") != std::string::npos && lines[2].ends_with("  big.bin");
  });
  ASSERT_TRUE(midway) << screen;
  auto lines = shownLines(screen);
  std::vector<std::string> printed(lines.begin(), lines.begin() + 2);
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(printed, results) << screen;

  release = true;
  ASSERT_TRUE(term.waitFor("完成")) << term.screen();
  screen = term.screen();
  lines = shownLines(screen);
  // After the results, on standard error: how many failed and why.
  ASSERT_EQ(lines.size(), 6u) << screen;
  EXPECT_EQ(lines[3], "1/3 项失败:") << screen;
  EXPECT_EQ(lines[4], "  " + refused + ": 类型不允许: 坏.txt") << screen;
  EXPECT_EQ(lines[5], "完成") << screen;
  printed.assign(lines.begin(), lines.begin() + 3);
  std::sort(printed.begin(), printed.end());
  std::vector<std::string> all = results;
  all.push_back(root + "big.bin");
  std::sort(all.begin(), all.end());
  EXPECT_EQ(printed, all) << screen;
  EXPECT_EQ(screen.find("上传"), std::string::npos) << screen;
}

}  // namespace
}  // namespace ravlo::test
