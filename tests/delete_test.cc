// Deleting by name end to end: the built program against the fake service.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"

namespace ravlo::test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The names become separate arguments after "delete", and UPLOAD_IP points the program at the
// fake, which must therefore be alive for the whole call.
ProcessResult deleteNames(const FakeService& fake, const std::vector<std::string>& names) {
  std::vector<std::string> args{"delete"};
  args.insert(args.end(), names.begin(), names.end());
  return runProgram(args, {{"UPLOAD_IP", "http://" + fake.address()}});
}

TEST(DeleteTest, OneLinePerNameInCompletionOrder) {
  FakeService fake;
  FakeListing listing{{{"a.png", "1 B", ""}, {"c.png", "1 B", ""}}};
  fake.setResponder([&](const Received& r) { return listing.answer(r); });
  auto r = deleteNames(fake, {"a.png", "b.png", "c.png"});
  EXPECT_EQ(r.status, 0);
  // The output is sorted because the deletions can finish in any order. b.png is not in the
  // listing and gets a message of its own, yet the exit status stays 0.
  EXPECT_EQ(sortedLines(r.out), (Lines{"a.png", "c.png", "文件不存在: b.png"}));
  EXPECT_TRUE(listing.files.empty());
}

TEST(DeleteTest, ChoosingTheMessage) {
  // Each body is the reply to deleting a.png. Names in "failed" match exactly: "A.PNG" and "
  // a.png" don't count, so the top-level message is printed. Of two matching entries the first
  // gives the reason, and a failure for b.png alone leaves a.png deleted.
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"code":1,"message":"msg","data":{"failed":[{"name":"other","reason":"r"}]}})", "msg"},
      {R"({"code":1,"message":"msg","data":{"failed":[{"name":"A.PNG","reason":"r"}]}})", "msg"},
      {R"({"code":1,"message":"msg","data":{"failed":[{"name":" a.png","reason":"r"}]}})", "msg"},
      {R"({"code":1,"message":"msg","data":{"failed":[{"name":"a.png","reason":"r1"},{"name":"a.png","reason":"r2"}]}})",
       "r1"},
      {R"({"code":1,"message":""})", ""},
      // A failed entry naming the file is no deletion; nor is a reply without a code.
      {R"({"code":0,"data":{"failed":[{"name":"a.png","reason":"r"}]}})", "r"},
      {R"({"code":0,"data":{"failed":[{"name":"b.png","reason":"r"}]}})", "a.png"},
      {R"({"message":"no code"})", "删除失败: 回复中没有结果代码"},
      {"", "解析响应失败: "},
      {"not json", "解析响应失败: not json"},
  };
  FakeService fake;
  for (const auto& c : cases) {
    fake.setResponder([&](const Received&) { return Answer{.body = c.body}; });
    auto r = deleteNames(fake, {"a.png"});
    EXPECT_EQ(r.out, c.want + "\n") << c.body;
  }
}

TEST(DeleteTest, RequestsOnTheWire) {
  FakeService fake;
  auto r = deleteNames(fake, {"a b.png", "a b.png", "报告%20.pdf"});
  // A name given twice is deleted twice: nothing removes duplicates before the requests go out.
  EXPECT_EQ(sortedLines(r.out), (Lines{"a b.png", "a b.png", "报告%20.pdf"}));
  std::vector<std::string> targets;
  for (const auto& req : fake.requests()) {
    EXPECT_EQ(req.method, "DELETE");
    EXPECT_EQ(req.bodySize, 0u);
    EXPECT_FALSE(req.hasHeader("Content-Type"));
    targets.push_back(req.target);
  }
  // Requests are recorded in the order they are answered, so the targets are sorted before
  // comparing. A space is sent as "+", and the percent sign of a literal "%20" is itself escaped,
  // giving "%2520".
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (Lines{"/file-server?filename=%E6%8A%A5%E5%91%8A%2520.pdf",
                            "/file-server?filename=a+b.png", "/file-server?filename=a+b.png"}));
}

TEST(DeleteTest, ConnectionFailure) {
  // No fake is started here: the test counts on nothing listening on port 1, so that the
  // connection is refused.
  auto r = runProgram({"delete", "a"}, {{"UPLOAD_IP", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.out,
            "请求失败: Delete \"http://127.0.0.1:1/file-server?filename=a\": connect: Connection "
            "refused\n");
}

TEST(DeleteConcurrency, TwelveNamesAtMostFiveInFlight) {
  // Declared before the fake so that it is destroyed after it, since the server's threads call
  // into it through the responder.
  Waves waves(12, 5);
  FakeService fake;
  fake.setResponder([&](const Received&) {
    waves.hold();
    return Answer{.body = "{}"};
  });
  std::vector<std::string> names;
  for (int i = 0; i < 12; i++) names.push_back("n" + std::to_string(i));
  auto r = deleteNames(fake, names);
  EXPECT_EQ(splitLines(r.out).size(), 12u);
  EXPECT_EQ(waves.shortfall(), "");
  // Equality checks both sides: more than five at once breaks the limit, and fewer means the
  // program doesn't use it fully.
  EXPECT_EQ(fake.maxInFlight(), 5);
}

}  // namespace
}  // namespace ravlo::test
