// The list command end to end: pages, prompts and answers.
#include <gtest/gtest.h>

#include "base/format.h"
#include "client/table.h"
#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"

namespace ravlo::test {
namespace {

// The leading newline leaves a blank line under the table. Nothing ends the prompt's own line, so
// with piped input the next page's header follows on it.
constexpr std::string_view kPrompt = "\n输入 n 下一页, q 退出: ";

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The listing is read afresh for each request, so a test can fill or change it after SetUp.
    fake.setResponder([&](const Received& r) { return listing.answer(r); });
  }
  ProcessResult list(const std::string& input) {
    return runProgram({"list"}, {{"UPLOAD_IP", "http://" + fake.address()}}, input);
  }
  // FIRST is a zero-based index into listing.files and also the offset for the printed numbers:
  // page(46, 2, 2, 45, 1) shows one file, numbered 46. FIRST + COUNT must stay within
  // listing.files, as the iterators are not checked.
  std::string page(long long total, long long page, long long pages, long long first,
                   long long count) {
    std::vector<fileItem> files(listing.files.begin() + first,
                                listing.files.begin() + first + count);
    return format("共 %d 个文件，第 %d/%d 页:\n", total, page, pages) +
           fileTableText(files, first, nullptr, false);
  }

  FakeService fake;
  FakeListing listing;
};

// Two pages as printed, byte for byte; the tests below build theirs with
// the table of client/table.h, which this one checks.
TEST_F(ListingTest, PagesAsPrinted) {
  listing.files = {{"a.txt", "12 B", "2024-05-06 12:34:56"},
                   {"报告.pdf", "1.2 MB", "2024-05-07 08:00:00"},
                   {"c.png", "300 KB", "2024-05-08 09:15:30"}};
  // Three files at two a page make two pages, so a single "n" reaches the last one.
  listing.pageSizeOverride = 2;
  EXPECT_EQ(
      list("n\n").out,
      "共 3 个文件，第 1/2 页:\n"
      "┌───────────────────────────────────────┬─────────────────────────────────────────┬──┐\n"
      "│     1  a.txt        12 B  05-06 12:34 │     2  报告.pdf     1.2 MB  05-07 08:00 │  │\n"
      "└───────────────────────────────────────┴─────────────────────────────────────────┴──┘\n"
      "\n"
      "输入 n 下一页, q 退出: 共 3 个文件，第 2/2 页:\n"
      "┌──────────────────────────────────┬──┬──┐\n"
      "│     3  c.png 300 KB  05-08 09:15 │  │  │\n"
      "└──────────────────────────────────┴──┴──┘\n");
}

TEST_F(ListingTest, EmptyListing) {
  auto r = list("");
  // With no files the page count is 0 while the page number stays 1, and neither table nor prompt
  // follows.
  EXPECT_EQ(r.out, "共 0 个文件，第 1/0 页:\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ListingTest, OneFullPageHasNoPrompt) {
  listing.files = numberedFiles(45);
  EXPECT_EQ(list("").out, page(45, 1, 1, 0, 45));
}

TEST_F(ListingTest, NextPageOnN) {
  // One file more than the 45 asked for, the smallest listing that has a second page.
  listing.files = numberedFiles(46);
  const std::string both = page(46, 1, 2, 0, 45) + std::string(kPrompt) + page(46, 2, 2, 45, 1);
  // Case and surrounding blanks, a carriage return included, don't matter, and the last answer
  // ends with the input instead of a newline.
  for (std::string answer : {"n\n", "N\n", "  n \r\n", "n"}) EXPECT_EQ(list(answer).out, both);
  // The whole answer has to be "n": a word that merely starts with it ends the command, as do an
  // empty line and the end of input.
  for (std::string answer : {"next\n", "nn\n", "q\n", "\n", ""})
    EXPECT_EQ(list(answer).out, page(46, 1, 2, 0, 45) + std::string(kPrompt)) << answer;
  const auto& requests = fake.requests();
  EXPECT_EQ(requests.front().query, "page=1&page_size=45");
}

// Standard output here is a pipe, not a terminal: RAVLO_TABLE=fit prints the
// fixed table.
TEST_F(ListingTest, FittedTableOffATerminalIsTheFixedOne) {
  listing.files = numberedFiles(45);
  listing.files[3].Name = "报告.docx";
  auto r =
      runProgram({"list"}, {{"UPLOAD_IP", "http://" + fake.address()}, {"RAVLO_TABLE", "fit"}});
  EXPECT_EQ(r.out, page(45, 1, 1, 0, 45));
}

TEST_F(ListingTest, ReplyPageSizeRulesNumbering) {
  listing.files = numberedFiles(50);
  // The program asks for 45 a page but the reply says 20, so 50 files make pages of 20, 20 and 10.
  // Page 3 starts at number 41; counting by 45 would give 91.
  listing.pageSizeOverride = 20;
  auto r = list("n\nn\n");
  EXPECT_EQ(r.out, page(50, 1, 3, 0, 20) + std::string(kPrompt) + page(50, 2, 3, 20, 20) +
                       std::string(kPrompt) + page(50, 3, 3, 40, 10));
}

TEST_F(ListingTest, FailedRequests) {
  // The percent signs must come out untouched, so a message can't serve as a format string. A
  // missing message leaves an empty line, and a numeric size makes the whole reply undecodable,
  // which echoes its body.
  const struct {
    std::string body, want;
  } cases[] = {
      {R"({"code":1,"message":"100% 失败 %d"})", "100% 失败 %d\n"},
      {R"({"code":2})", "\n"},
      {R"({"code":0,"data":{"total":1,"files":[{"name":"a","size":12}]}})",
       R"(解析响应失败: {"code":0,"data":{"total":1,"files":[{"name":"a","size":12}]}})"
       "\n"},
  };
  for (const auto& c : cases) {
    fake.setResponder([&](const Received&) { return Answer{.body = c.body}; });
    EXPECT_EQ(list("").out, c.want);
  }
}

}  // namespace
}  // namespace ravlo::test
