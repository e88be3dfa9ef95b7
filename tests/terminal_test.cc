// The listing as a person sees it: run in a real terminal (tmux), answered
// at the prompt with keystrokes, and read back from the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/raw_server.h"
#include "tests/support.h"
#include "tests/tmux.h"

namespace ravlo::test {
namespace {

using namespace std::chrono_literals;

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
    // The table is every line between the header and the last.
    const std::vector<std::string> table(lines.begin() + 1, lines.end() - 1);
    ASSERT_NO_FATAL_FAILURE(expectFittedTable(table, 9, c.columns, c.width)) << screen;
    EXPECT_NE(screen.find(c.longName), std::string::npos) << screen;
    EXPECT_NE(screen.find("📷 照片.jpg"), std::string::npos) << screen;
  }
}

// The interactive deletion with RAVLO_TABLE=fit: each turn's table takes
// the columns that fit the terminal and stands straight, the picks are
// marked in it, and the numbers typed pick the files they pick in the
// fixed table.
TEST(TerminalTest, FittedTableOfTheInteractiveDeletion) {
  const struct {
    int width;
    std::size_t columns;
  } cases[] = {{120, 2}, {80, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    FakeService fake;
    FakeListing listing{numberedFiles(5)};
    listing.files[1].Name = "报告.docx";
    listing.files[2].Name = "中文名字很长的文件名称一二三四五六七八.pdf";  // cut at 30 cells
    listing.files[4].Name = "📷 照片.jpg";
    fake.setResponder([&](const Received& r) { return listing.answer(r); });
    Terminal term("env RAVLO_TABLE=fit UPLOAD_IP=http://" + fake.address() + " " + RAVLO_BINARY +
                      " delete; echo 完成; sleep 60",
                  c.width, 60);
    ASSERT_TRUE(term.waitFor("q 退出:")) << term.screen();
    term.keys({"2 5", "Enter"});
    ASSERT_TRUE(term.waitFor("(已选 2 个)")) << term.screen();
    // The second turn is whole once its prompt follows its table.
    ASSERT_TRUE(term.waitUntil([](const std::string& s) {
      const auto lines = shownLines(s);
      return tablesAmong(lines).size() == 2 && lines.back().ends_with("q 退出:");
    })) << term.screen();
    const std::string screen = term.screen();
    const auto tables = tablesAmong(shownLines(screen));
    for (const auto& table : tables) {
      ASSERT_NO_FATAL_FAILURE(expectFittedTable(table, 5, c.columns, c.width)) << screen;
    }
    std::string first, second;
    for (const auto& line : tables[0]) first += line + "\n";
    for (const auto& line : tables[1]) second += line + "\n";
    EXPECT_EQ(first.find('*'), std::string::npos) << screen;
    EXPECT_NE(second.find("*   2  报告.docx"), std::string::npos) << screen;
    EXPECT_NE(second.find("*   5  📷 照片.jpg"), std::string::npos) << screen;
    EXPECT_NE(second.find("    3  中文名字很长的文件名称一二三… "), std::string::npos) << screen;

    term.keys({"d", "Enter"});
    ASSERT_TRUE(term.waitFor("(y/N):")) << term.screen();
    term.keys({"y", "Enter"});
    ASSERT_TRUE(term.waitFor("完成")) << term.screen();
    const std::string end = term.screen();
    EXPECT_NE(end.find("将删除以下 2 个文件:\n  - 报告.docx\n  - 📷 照片.jpg\n"), std::string::npos)
        << end;
    std::size_t deletions = 0;
    for (const auto& r : fake.requests()) deletions += r.method == "DELETE";
    EXPECT_EQ(deletions, 2u) << end;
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

// When every item failed for one cause that a setting usually explains,
// a hint follows the failure summary on a terminal, and only there.
TEST(TerminalTest, HintAfterTheSummaryWhenEveryItemFailedAlike) {
  FakeService fake;
  fake.setResponder([](const Received&) -> Answer {
    return {.status = 401, .body = R"({"code":1,"message":"缺少访问令牌"})"};
  });
  TempDir dir;
  const std::string a = dir.write("a.txt", "a"), b = dir.write("b.txt", "b");
  // A plain-HTTP service that answers what it can't read, here before
  // reading anything, so that the client always reads its answer.
  RawServer plain([](RawConnection& c) {
    c.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    c.hold();
  });
  const std::string plainAddress = "127.0.0.1:" + std::to_string(plain.port());
  const struct {
    std::string env;
    std::string hint;
  } cases[] = {
      {"UPLOAD_IP=http://127.0.0.1:1", "提示: 127.0.0.1:1 上没有程序在监听。"},
      // A bare host means HTTPS, which the plain-HTTP fake can't speak.
      {"UPLOAD_IP=" + plainAddress, "试试 UPLOAD_IP=http://" + plainAddress},
      {"UPLOAD_IP=http://" + fake.address(),
       "提示: 服务要求访问令牌 (HTTP 401)，而 RAVLO_TOKEN 和 RAVLO_TOKEN_FILE 都没有设置。"},
      {"UPLOAD_IP=http://" + fake.address() + " RAVLO_TOKEN=wrong",
       "提示: 服务不接受所给的访问令牌 (HTTP 401)。"},
  };
  for (const auto& c : cases) {
    Terminal term("env RAVLO_RETRIES=0 " + c.env + " " + RAVLO_BINARY + " " + a + " " + b +
                  "; echo 完成; sleep 60");
    ASSERT_TRUE(term.waitFor("完成")) << c.env << "\n" << term.screen();
    const std::string screen = term.joinedScreen();
    const auto lines = shownLines(screen);
    // The two failure lines, the summary of three lines, the hint, then the echo.
    ASSERT_EQ(lines.size(), 7u) << c.env << "\n" << screen;
    EXPECT_EQ(lines[2], "2/2 项失败:") << screen;
    EXPECT_TRUE(lines[5].starts_with("提示: ")) << screen;
    EXPECT_NE(lines[5].find(c.hint), std::string::npos) << c.env << "\n" << screen;
  }

  // Nothing of it in JSON mode, nor with standard error in a pipe.
  {
    Terminal json("env RAVLO_RETRIES=0 RAVLO_OUTPUT=json UPLOAD_IP=http://127.0.0.1:1 " +
                  std::string(RAVLO_BINARY) + " " + a + "; echo 完成; sleep 60");
    ASSERT_TRUE(json.waitFor("完成")) << json.screen();
    EXPECT_EQ(json.screen().find("提示"), std::string::npos) << json.screen();
  }
  const ProcessResult piped =
      runProgram({a, b}, {{"RAVLO_RETRIES", "0"}, {"UPLOAD_IP", "http://127.0.0.1:1"}});
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.find("提示"), std::string::npos) << piped.out;

  // Items that failed for different causes get no hint.
  Terminal mixed("env RAVLO_RETRIES=0 UPLOAD_IP=http://127.0.0.1:1 " + std::string(RAVLO_BINARY) +
                 " " + a + " " + dir.file("missing.txt") + "; echo 完成; sleep 60");
  ASSERT_TRUE(mixed.waitFor("完成")) << mixed.screen();
  EXPECT_NE(mixed.screen().find("2/2 项失败:"), std::string::npos) << mixed.screen();
  EXPECT_EQ(mixed.screen().find("提示"), std::string::npos) << mixed.screen();
}

// While the only running item waits before a retry, the status line says
// which retry comes and when.
TEST(TerminalTest, StatusLineTellsOfTheWaitBeforeARetry) {
  FakeService fake;
  fake.setResponder([](const Received&) -> Answer {
    return {.status = 503, .body = "busy", .headers = {{"Retry-After", "60"}}};
  });
  TempDir dir;
  const std::string file = dir.write("a.txt", "a");
  Terminal term("env RAVLO_RETRIES=1 UPLOAD_IP=http://" + fake.address() + " " + RAVLO_BINARY +
                " " + file + "; echo 完成; sleep 60");
  std::string screen;
  const bool waiting = term.waitUntil([&](const std::string& s) {
    screen = s;
    const auto lines = shownLines(s);
    return lines.size() == 1 && lines[0].starts_with("上传 0/1  ") &&
           lines[0].find("  重试 1/1，") != std::string::npos &&
           lines[0].find(" 秒后") != std::string::npos;
  });
  EXPECT_TRUE(waiting) << screen;
}

}  // namespace
}  // namespace ravlo::test
