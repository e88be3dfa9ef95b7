// A gateway before the service that answers for it (the service down,
// a rate limit, a wrong route): every command says so in one line.
#include <gtest/gtest.h>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"

namespace ravlo::test {
namespace {

TEST(GatewayTest, EveryCommandPrintsTheStatusLine) {
  const struct {
    Answer answer;
    std::string suffix;  // after "HTTP "
  } cases[] = {
      {{.status = 503, .body = R"({"message":"failure to get a peer from the ring-balancer"})"},
       "503 Service Unavailable: failure to get a peer from the ring-balancer"},
      {{.status = 429, .body = R"({"error":"rate limit exceeded"})"},
       "429 Too Many Requests: rate limit exceeded"},
      {{.status = 502, .body = "<html><body>bad gateway</body></html>", .contentType = "text/html"},
       "502 Bad Gateway"},
      {{.status = 502, .body = ""}, "502 Bad Gateway"},
  };
  FakeService fake;
  TempDir dir;
  const std::string file = dir.write("a.txt", "a");
  const EnvList env{{"UPLOAD_IP", "http://" + fake.address()}};
  const std::string list =
      "请求失败: Get \"" + fake.url("/file-server?page=1&page_size=45") + "\": HTTP ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    fake.setResponder([&](const Received&) { return c.answer; });
    EXPECT_EQ(runProgram({file}, env).out,
              "请求失败: Post \"" + fake.url("/file-server") + "\": HTTP " + c.suffix + "\n");
    EXPECT_EQ(runProgram({"delete", "a.txt"}, env).out,
              "请求失败: Delete \"" + fake.url("/file-server?filename=a.txt") + "\": HTTP " +
                  c.suffix + "\n");
    EXPECT_EQ(runProgram({"list"}, env).out, list + c.suffix + "\n");
    // The picker, with nothing to pick from.
    EXPECT_EQ(runProgram({"delete"}, env, "q\n").out, list + c.suffix + "\n");
  }
}

}  // namespace
}  // namespace ravlo::test
