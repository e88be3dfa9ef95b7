// The interactive deletion end to end, driven through standard input.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/format.h"
#include "client/table.h"
#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"

namespace ravlo::test {
namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view kPrompt =
    "\n输入序号选择/取消选择（多个空格分隔），n 下一页，p 上一页，d 确认删除，q 退出: ";

class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.setResponder([&](const Received& r) { return listing.answer(r); });
  }
  ProcessResult pick(const std::string& input) {
    return runProgram({"delete"}, {{"UPLOAD_IP", "http://" + fake.address()}}, input);
  }
  // The names the program asked to delete, sorted.
  Lines deleted() const {
    Lines names;
    for (const auto& r : fake.requests())
      if (r.method == "DELETE") names.push_back(r.query);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Header, table and prompt of one turn, as printed.
  std::string turn(long long page, long long pages, const FileNameSet& selected,
                   const std::vector<fileItem>& all, long long first, long long count) {
    std::vector<fileItem> files(all.begin() + first, all.begin() + first + count);
    return format("共 %d 个文件，第 %d/%d 页 (已选 %d 个):\n", all.size(), page, pages,
                  selected.size()) +
           fileTableText(files, first, &selected, false) + std::string(kPrompt);
  }

  FakeService fake;
  FakeListing listing;
};

// A turn as printed, byte for byte; the tests below build theirs with the
// table of client/table.h, which this one checks.
TEST_F(PickerTest, TurnAsPrinted) {
  listing.files = {{"a.txt", "12 B", "2024-05-06 12:34:56"},
                   {"报告.pdf", "1.2 MB", "2024-05-07 08:00:00"},
                   {"c.png", "300 KB", "2024-05-08 09:15:30"}};
  EXPECT_EQ(
      pick("2\nq\n").out,
      "共 3 个文件，第 1/1 页 (已选 0 个):\n"
      "┌───────────────────────────────────────┬─────────────────────────────────────────┬─────────"
      "──────────────────────────────┐\n"
      "│     1  a.txt        12 B  05-06 12:34 │     2  报告.pdf     1.2 MB  05-07 08:00 │     3  "
      "c.png      300 KB  05-08 09:15 │\n"
      "└───────────────────────────────────────┴─────────────────────────────────────────┴─────────"
      "──────────────────────────────┘\n"
      "\n"
      "输入序号选择/取消选择（多个空格分隔），n 下一页，p 上一页，d 确认删除，q 退出: 共 3 "
      "个文件，第 1/1 页 (已选 1 个):\n"
      "┌───────────────────────────────────────┬─────────────────────────────────────────┬─────────"
      "──────────────────────────────┐\n"
      "│     1  a.txt        12 B  05-06 12:34 │ *   2  报告.pdf     1.2 MB  05-07 08:00 │     3  "
      "c.png      300 KB  05-08 09:15 │\n"
      "└───────────────────────────────────────┴─────────────────────────────────────────┴─────────"
      "──────────────────────────────┘\n"
      "\n"
      "输入序号选择/取消选择（多个空格分隔），n 下一页，p 上一页，d 确认删除，q 退出: 已取消\n");
}

TEST_F(PickerTest, EmptyListing) {
  auto r = pick("");
  EXPECT_EQ(r.out, "暂无文件可删除\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(PickerTest, PickAcrossPagesThenConfirm) {
  listing.files = numberedFiles(100);
  const auto all = listing.files;
  auto r = pick("2\nn\n47\nd\ny\n");
  EXPECT_EQ(r.status, 0);
  const std::string expected = turn(1, 3, {}, all, 0, 45) + turn(1, 3, {"f2"}, all, 0, 45) +
                               turn(2, 3, {"f2"}, all, 45, 45) +
                               turn(2, 3, {"f2", "f47"}, all, 45, 45) +
                               "\n将删除以下 2 个文件:\n  - f2\n  - f47\n确认删除? (y/N): ";
  ASSERT_TRUE(r.out.starts_with(expected)) << r.out;
  EXPECT_EQ(sortedLines(r.out.substr(expected.size())), (Lines{"f2", "f47"}));
  EXPECT_EQ(deleted(), (Lines{"filename=f2", "filename=f47"}));
}

TEST_F(PickerTest, ConfirmationAnswers) {
  for (std::string yes : {"y", "Y", "YES", "Yes", " yes "}) {
    listing.files = numberedFiles(3);
    auto r = pick("1\nd\n" + yes + "\n");
    EXPECT_TRUE(r.out.ends_with("确认删除? (y/N): f1\n")) << yes;
  }
  for (std::string no : {"n", "ye", "是", "", "q"}) {
    listing.files = numberedFiles(3);
    auto r = pick("1\nd\n" + no + "\n");
    EXPECT_TRUE(r.out.ends_with("确认删除? (y/N): 已取消\n")) << no;
  }
  EXPECT_EQ(deleted().size(), 5u);
}

TEST_F(PickerTest, WordsAndMessages) {
  listing.files = numberedFiles(100);
  // Every turn shows page 1; collect just the messages between the turns.
  auto r = pick("0 -1 1.5 abc 101 50 nn q1 9223372036854775808\n3 3\n+3 003 5\t7\u3000 9\nq\n");
  std::string out = r.out;
  Lines messages;
  for (const auto& line : splitLines(out)) {
    // The first message follows the prompt on its line.
    std::size_t at = std::min(line.find("无效序号"), line.find("序号 "));
    if (at != std::string::npos) messages.push_back(line.substr(at));
  }
  EXPECT_EQ(messages, (Lines{"无效序号: 0", "无效序号: -1", "无效序号: 1.5", "无效序号: abc",
                             "无效序号: 101", "序号 50 不在当前页，请翻页后选择", "无效序号: nn",
                             "无效序号: q1", "无效序号: 9223372036854775808"}));
  // After "3 3" nothing is picked; "+3 003" leaves 3 as it was; 5, 7, 9 stay picked.
  EXPECT_NE(out.find("(已选 0 个)"), std::string::npos);
  EXPECT_NE(out.find("(已选 3 个)"), std::string::npos);
  EXPECT_TRUE(out.ends_with(std::string(kPrompt) + "已取消\n"));
  EXPECT_TRUE(deleted().empty());
}

TEST_F(PickerTest, CommandsAndEndOfInput) {
  listing.files = numberedFiles(50);
  const auto all = listing.files;
  // "p" on page 1 and "N" on the last page keep the page; "d" with nothing
  // picked says so; the end of input ends the command.
  auto r = pick("p\nN\nN\nD\n");
  EXPECT_EQ(r.out, turn(1, 2, {}, all, 0, 45) + turn(1, 2, {}, all, 0, 45) +
                       turn(2, 2, {}, all, 45, 5) + turn(2, 2, {}, all, 45, 5) +
                       "未选择任何文件\n" + turn(2, 2, {}, all, 45, 5) + "已取消\n");
  EXPECT_EQ(fake.requestCount(), 5u) << "every turn asks for its page afresh";
}

TEST_F(PickerTest, ListingShrinksWhilePicking) {
  listing.files = numberedFiles(50);
  fake.setResponder([&](const Received& r) {
    Answer a = listing.answer(r);
    // Once page 2 has been shown, another client removes files 41 to 50.
    if (r.query.starts_with("page=2")) listing.files.resize(40);
    return a;
  });
  auto r = pick("45\nn\nn\np\nd\ny\n");
  auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = r.out.find(needle, at)) != std::string::npos; at++) n++;
    return n;
  };
  // Page 2 of 1: the header shows it with an empty table; "n" stays, "p" goes back.
  EXPECT_EQ(count("共 40 个文件，第 2/1 页 (已选 1 个):\n" + std::string(kPrompt)), 1u) << r.out;
  EXPECT_EQ(count("共 40 个文件，第 1/1 页 (已选 1 个):"), 1u);
  // The removed file stays picked and its deletion fails.
  EXPECT_TRUE(r.out.ends_with("确认删除? (y/N): 文件不存在: f45\n")) << r.out;
}

}  // namespace
}  // namespace ravlo::test
