#include "client/outcome.h"

#include <gtest/gtest.h>

namespace ravlo {
namespace {

constexpr char kURL[] = "http://h/file-server";

ServiceReply reply(int status, std::string body, std::string reason = "") {
  return ServiceReply{"POST", kURL, status, std::move(reason), std::move(body)};
}

// What an outcome came to, in one comparable text: "ok" or the kind, the
// status and the lines.
template <class T>
std::string summary(const Outcome<T>& o) {
  if (o) return "ok";
  return std::to_string(static_cast<int>(o.failure().kind)) + " " +
         std::to_string(o.failure().httpStatus) + " " + o.error();
}

std::string failed(FailureKind kind, int status, const std::string& lines) {
  return std::to_string(static_cast<int>(kind)) + " " + std::to_string(status) + " " + lines;
}

// Replies of gateways and of the service, each judged as an upload, a
// deletion of "a.png" and a page of the listing.
TEST(Outcome, GatewayAndServiceReplies) {
  using K = FailureKind;
  const std::string line = R"(请求失败: Post "http://h/file-server": HTTP )";
  const std::string noCode = failed(K::kIncomplete, 200, "删除失败: 回复中没有结果代码");
  const std::string noListing = failed(K::kIncomplete, 200, "获取列表失败: 回复中没有文件列表");
  const struct {
    int status;
    std::string reason, body;
    std::string upload, remove, list;
  } cases[] = {
      // Non-2xx without a refusal of the service's own: the status line,
      // with the body's explanation when it has one.
      {503, "Service Unavailable", R"({"message":"failure to get a peer from the ring-balancer"})",
       failed(K::kHttpStatus, 503,
              line + "503 Service Unavailable: failure to get a peer from the ring-balancer"),
       failed(K::kHttpStatus, 503,
              line + "503 Service Unavailable: failure to get a peer from the ring-balancer"),
       failed(K::kHttpStatus, 503,
              line + "503 Service Unavailable: failure to get a peer from the ring-balancer")},
      {429, "Too Many Requests", R"({"error":"rate limit exceeded","detail":{"n":1}})",
       failed(K::kHttpStatus, 429, line + "429 Too Many Requests: rate limit exceeded"),
       failed(K::kHttpStatus, 429, line + "429 Too Many Requests: rate limit exceeded"),
       failed(K::kHttpStatus, 429, line + "429 Too Many Requests: rate limit exceeded")},
      {404, "Not Found", R"({"detail":"Not Found","message":""})",
       failed(K::kHttpStatus, 404, line + "404 Not Found: Not Found"),
       failed(K::kHttpStatus, 404, line + "404 Not Found: Not Found"),
       failed(K::kHttpStatus, 404, line + "404 Not Found: Not Found")},
      {502, "Bad Gateway", "<html><body>502 Bad Gateway</body></html>",
       failed(K::kHttpStatus, 502, line + "502 Bad Gateway"),
       failed(K::kHttpStatus, 502, line + "502 Bad Gateway"),
       failed(K::kHttpStatus, 502, line + "502 Bad Gateway")},
      {502, "", "", failed(K::kHttpStatus, 502, line + "502"),
       failed(K::kHttpStatus, 502, line + "502"), failed(K::kHttpStatus, 502, line + "502")},
      {500, "Internal Server Error", R"({"code":0,"data":{"uploaded":["/f/a.png"]}})",
       failed(K::kHttpStatus, 500, line + "500 Internal Server Error"),
       failed(K::kHttpStatus, 500, line + "500 Internal Server Error"),
       failed(K::kHttpStatus, 500, line + "500 Internal Server Error")},
      {301, "Moved Permanently", "", failed(K::kHttpStatus, 301, line + "301 Moved Permanently"),
       failed(K::kHttpStatus, 301, line + "301 Moved Permanently"),
       failed(K::kHttpStatus, 301, line + "301 Moved Permanently")},
      // Non-2xx with a non-zero code: the service's own refusal.
      {400, "Bad Request",
       R"({"code":3,"message":"m","data":{"failed":[{"name":"a.png","reason":"类型不允许"}]}})",
       failed(K::kRefused, 400, "类型不允许"), failed(K::kRefused, 400, "类型不允许"),
       failed(K::kRefused, 400, "m")},
      // 2xx. A deletion needs a code of 0, a listing its file list and total.
      {200, "OK", R"({"code":0,"data":{"uploaded":["/f/a.png"]}})", "ok", "ok", noListing},
      {200, "OK", R"({"code":0,"data":{"total":0,"files":[]}})",
       failed(K::kNothingStored, 200, "上传失败: 回复中没有已存储的文件"), "ok", "ok"},
      {200, "OK", "{}", failed(K::kNothingStored, 200, "上传失败: 回复中没有已存储的文件"), noCode,
       noListing},
      {200, "OK", "null", failed(K::kNothingStored, 200, "上传失败: 回复中没有已存储的文件"),
       noCode, noListing},
      {200, "OK", R"({"code":0})",
       failed(K::kNothingStored, 200, "上传失败: 回复中没有已存储的文件"), "ok", noListing},
      {200, "OK", R"({"data":null})",
       failed(K::kNothingStored, 200, "上传失败: 回复中没有已存储的文件"), noCode, noListing},
      {200, "OK", R"({"code":null,"data":{"total":1,"files":null}})",
       failed(K::kNothingStored, 200, "上传失败: 回复中没有已存储的文件"), noCode, noListing},
      {200, "OK", R"({"code":0,"data":{}})",
       failed(K::kNothingStored, 200, "上传失败: 回复中没有已存储的文件"), "ok", noListing},
      {200, "OK", R"({"code":0,"data":{"uploaded":[],"failed":[]}})",
       failed(K::kNothingStored, 200, "上传失败: 回复中没有已存储的文件"), "ok", noListing},
      // A failed entry naming the file is no deletion, whatever the code.
      {200, "OK", R"({"code":0,"data":{"failed":[{"name":"a.png","reason":"r"}]}})",
       failed(K::kRefused, 200, "r"), failed(K::kRefused, 200, "r"), noListing},
      {200, "OK", R"({"code":0,"data":{"failed":[{"name":"b.png","reason":"r"}]}})",
       failed(K::kRefused, 200, "r"), "ok", noListing},
      {200, "OK", R"({"code":9,"message":"磁盘已满"})",
       failed(K::kRefused, 200, "上传失败: 磁盘已满"), failed(K::kRefused, 200, "磁盘已满"),
       failed(K::kRefused, 200, "磁盘已满")},
      {201, "Created", R"({"code":-2})", failed(K::kRefused, 201, "上传失败: code -2"),
       failed(K::kRefused, 201, ""), failed(K::kRefused, 201, "")},
      {200, "OK", "<html>", failed(K::kUndecodable, 200, "解析响应失败: <html>"),
       failed(K::kUndecodable, 200, "解析响应失败: <html>"),
       failed(K::kUndecodable, 200, "解析响应失败: <html>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(summary(uploadOutcome(reply(c.status, c.body, c.reason), "R")), c.upload);
    EXPECT_EQ(summary(deleteOutcome(reply(c.status, c.body, c.reason), "a.png")), c.remove);
    EXPECT_EQ(summary(listOutcome(reply(c.status, c.body, c.reason), 1, 45)), c.list);
  }
}

TEST(Outcome, SuccessCarriesWhatWasStoredOrListed) {
  auto stored = uploadOutcome(reply(200, R"({"data":{"uploaded":["/f/1","/f/2"]}})"), "https://x");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->root, "https://x");
  EXPECT_EQ(stored->entries, (std::vector<std::string>{"/f/1", "/f/2"}));

  // Every entry stays on the service's host.
  stored = uploadOutcome(
      reply(200, R"({"data":{"uploaded":["https://evil.example/p","@evil.example/x","f/3"]}})"),
      "http://h:1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->entries,
            (std::vector<std::string>{"/https://evil.example/p", "/@evil.example/x", "/f/3"}));

  auto page = listOutcome(
      reply(200, R"({"data":{"total":3,"page":0,"page_size":0,"files":[{"name":"a"}]}})"), 2, 45);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Total, 3);
  EXPECT_EQ(page->Page, 2);
  EXPECT_EQ(page->PageSize, 45);
}

}  // namespace
}  // namespace ravlo
