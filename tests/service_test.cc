// The service client against the fake service: base URL, the exact upload
// body, replies, redirects, connection reuse, TLS and concurrent use.
#include "client/service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "tests/fake_service.h"
#include "tests/support.h"

namespace ravlo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::Answer;
using test::FakeService;
using test::Received;

// The service at SETTINGS.ip with a client that sends each request once:
// no test here is about retries, and a retried failure would sleep through
// real waits.
Service onceService(Settings settings) {
  settings.retries = 0;
  return newService(std::move(settings));
}

// Waits up to a minute for CONDITION.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The boundary of a recorded upload, taken from its Content-Type.
std::string boundaryOf(const Received& r) {
  const std::string type = r.header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  return type.starts_with(prefix) ? type.substr(prefix.size()) : "";
}

std::string partHead(const std::string& boundary, const std::string& escapedName) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" +
         escapedName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

std::string partTail(const std::string& boundary) {
  return "\r\n--" + boundary + "--\r\n";
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { service = onceService({.ip = "http://" + fake.address()}); }

  std::string file(const std::string& name, std::string_view content) {
    return scratch.write(name, content);
  }

  FakeService fake;
  Service service;
  test::TempDir scratch;
  const std::string dir = scratch.path;
};

TEST(ServerURL, BuildsTheBaseURLAndThePublicRootFromTheAddress) {
  const struct {
    std::string ip, want;
  } cases[] = {
      {"192.168.1.100", "https://192.168.1.100/file-server"},
      {"192.168.1.100:81/", "https://192.168.1.100:81/file-server"},
      {"http://192.168.1.100//", "http://192.168.1.100/file-server"},
      {"https://192.168.1.100/api/", "https://192.168.1.100/api/file-server"},
      {"upload.example", "https://upload.example/file-server"},
      {"host/a://b", "host/a://b/file-server"},  // "://" anywhere means a full address
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serverURL(c.ip), c.want) << c.ip;
    const Service service = onceService({.ip = c.ip});
    EXPECT_EQ(service.url, c.want) << c.ip;
    EXPECT_EQ(service.publicRoot + "/file-server", c.want) << c.ip;
  }
  // Requests carry a user name and password; public addresses never do.
  const Service service = onceService({.ip = "http://alice:s3cret@192.168.1.100/api"});
  EXPECT_EQ(service.url, "http://alice:s3cret@192.168.1.100/api/file-server");
  EXPECT_EQ(service.publicRoot, "http://192.168.1.100/api");
}

TEST_F(ServiceTest, UploadSendsTheExactMultipartBody) {
  fs::create_directory(dir + "/sub");
  const struct {
    std::string local, escaped;
  } cases[] = {
      {"a b.png", "a b.png"},
      {"报告 2024.pdf", "报告 2024.pdf"},
      {"say \"hi\".txt", "say \\\"hi\\\".txt"},
      {"sub/x\\y.png", "y.png"},                   // a backslash separates elements too
      {"two\r\nlines.txt", "two%0D%0Alines.txt"},  // line breaks can't end the part head
  };
  const std::string content = "line one\r\n--not-a-boundary\r\n\0tail"s;
  std::set<std::string> boundaries;
  for (const auto& c : cases) {
    const std::string path = file(c.local, content);
    auto reply = uploadFile(service, path);
    ASSERT_TRUE(reply) << reply.error();
    const Received r = fake.requests().back();
    const std::string boundary = boundaryOf(r);
    ASSERT_EQ(boundary.size(), 60u) << r.header("Content-Type");
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
    EXPECT_EQ(r.header("Content-Type").size(), 90u);
    boundaries.insert(boundary);

    const std::string want = partHead(boundary, c.escaped) + content + partTail(boundary);
    EXPECT_EQ(r.body, want) << c.local;
    EXPECT_EQ(r.body.size(), content.size() + c.escaped.size() + 233);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/file-server");
    EXPECT_FALSE(r.hasHeader("Expect"));
    EXPECT_FALSE(r.hasHeader("Transfer-Encoding"));
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
    EXPECT_TRUE(r.header("User-Agent").starts_with("ravlo-upload/")) << r.header("User-Agent");
    EXPECT_EQ(reply->entries, std::vector<std::string>{"/files/" + r.uploadName()});
    EXPECT_EQ(reply->root, "http://" + fake.address());
  }
  EXPECT_EQ(boundaries.size(), 5u) << "every upload draws a fresh boundary";
}

TEST_F(ServiceTest, UploadOfAnEmptyFileHoldsOnlyHeadAndClosingLine) {
  ASSERT_TRUE(uploadFile(service, file("empty.txt", "")));
  const Received r = fake.requests().back();
  const std::string boundary = boundaryOf(r);
  EXPECT_EQ(r.body, partHead(boundary, "empty.txt") + partTail(boundary));
  EXPECT_EQ(r.body.size(), 233u + 9);
}

TEST_F(ServiceTest, LargeFileArrivesByteForByte) {
  std::string content(64 << 20, '\0');
  std::uint64_t x = 88172645463325252ULL;
  for (std::size_t i = 0; i < content.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(&content[i], &x, 8);
  }
  const std::string path = file("big.bin", content);
  ASSERT_TRUE(uploadFile(service, path));
  const Received r = fake.requests().back();
  const std::string boundary = boundaryOf(r);
  std::uint64_t hash = test::hashBytes(partHead(boundary, "big.bin"));
  hash = test::hashBytes(content, hash);
  hash = test::hashBytes(partTail(boundary), hash);
  EXPECT_TRUE(r.bodyComplete);
  EXPECT_EQ(r.bodySize, content.size() + 7 + 233);
  EXPECT_EQ(r.bodyHash, hash);
}

TEST_F(ServiceTest, UploadFailsWhenTheFileChangesWhileSent) {
  // The file is larger than what the sockets buffer, so the change lands
  // while the body is still going out.
  const std::size_t size = 32 << 20;
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
    const char* cause;
  } cases[] = {
      {"shrinks.bin", [](const std::string& p) { fs::resize_file(p, 1 << 20); },
       "file shrank while being sent"},
      {"grows.bin", [](const std::string& p) { fs::resize_file(p, size + 1); },
       "file grew while being sent"},
      // Same size, new bytes at the start: only its times tell.
      {"rewritten.bin",
       [](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f << "new bytes";
       },
       "file changed while being sent"},
  };
  for (const auto& c : cases) {
    const std::string path = file(c.name, std::string(size, 'x'));
    // Written long ago, so a write now gets a time of its own whatever the
    // clock's resolution.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24));
    fake.setBeforeBody([&](const Received&) { c.change(path); });
    const std::size_t before = fake.requestCount();
    auto reply = uploadFile(service, path);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), "复制文件失败: " + path + ": " + c.cause);
    // The service never sees a complete body.
    ASSERT_TRUE(eventually([&] { return fake.requestCount() == before + 1; }));
    EXPECT_FALSE(fake.requests().back().bodyComplete) << c.name;
  }
}

TEST_F(ServiceTest, UnreadableFilesFailTheUpload) {
  const std::string missing = dir + "/missing.png";
  auto reply = uploadFile(service, missing);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "打开文件失败: open " + missing + ": No such file or directory");
  EXPECT_EQ(fake.requestCount(), 0u);

  auto directory = uploadFile(service, dir);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "打开文件失败: open " + dir + ": Is a directory");
  EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(ServiceTest, RequestsReturnTheBodyWhateverTheStatus) {
  const struct {
    Answer answer;
    std::string want;
  } cases[] = {
      {{.status = 500, .body = R"({"code":0})"}, R"({"code":0})"},
      {{.status = 404, .body = "<html>not here</html>", .contentType = "text/html"},
       "<html>not here</html>"},
      {{.body = R"({"code":0,"data":{"uploaded":["/f/報告.pdf"]}})", .gzip = true},
       R"({"code":0,"data":{"uploaded":["/f/報告.pdf"]}})"},
      {{.status = 204, .body = ""}, ""},
  };
  const Query query{{"filename", {"a.png"}}};
  for (const auto& c : cases) {
    fake.setResponder([&](const Received&) { return c.answer; });
    auto reply = doRequest(service, "DELETE", &query, nullptr, "");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->body, c.want);
    EXPECT_EQ(reply->status, c.answer.status);
    EXPECT_EQ(reply->method, "DELETE");
    EXPECT_EQ(reply->url, fake.url("/file-server?filename=a.png"));
  }
}

TEST_F(ServiceTest, OversizedReplyIsRefused) {
  fake.setResponder(
      [](const Received&) { return Answer{.body = std::string((64 << 20) + 1, 'x')}; });
  auto reply = deleteFile(service, "a.png");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "读取响应失败: 响应过大");
}

TEST_F(ServiceTest, ABodyCutShortIsAReadFailure) {
  fake.setResponder([](const Received&) {
    return Answer{.body = R"({"code":0,"message":"x"})", .cutShort = true};
  });
  auto reply = deleteFile(service, "a.png");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("读取响应失败: ")) << reply.error();
}

TEST_F(ServiceTest, DeleteSendsTheNameAsAnEscapedQuery) {
  const struct {
    std::string name, query;
  } cases[] = {
      {"a b.png", "filename=a+b.png"},       {"a&b=c.txt", "filename=a%26b%3Dc.txt"},
      {"x+y.png", "filename=x%2By.png"},     {"报告.pdf", "filename=%E6%8A%A5%E5%91%8A.pdf"},
      {"a%20b.png", "filename=a%2520b.png"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(deleteFile(service, c.name));
    const Received r = fake.requests().back();
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_EQ(r.target, "/file-server?" + c.query);
    EXPECT_FALSE(r.hasHeader("Content-Type"));
    EXPECT_FALSE(r.hasHeader("Content-Length"));
    EXPECT_EQ(r.bodySize, 0u);
  }
}

TEST_F(ServiceTest, TheBaseURLPathGoesOutAsWritten) {
  service = onceService({.ip = "http://" + fake.address() + "/a/./b/../c/"});
  ASSERT_TRUE(deleteFile(service, "x"));
  EXPECT_EQ(fake.requests().back().target, "/a/./b/../c/file-server?filename=x");
}

TEST_F(ServiceTest, ListingPageFromTheReply) {
  const struct {
    std::int64_t page, pageSize;
    std::string body;
    std::int64_t total, wantPage, wantSize;
  } cases[] = {
      {2, 45, R"({"code":0,"data":{"total":3,"page":0,"page_size":0,"files":[]}})", 3, 2, 45},
      {3, 45, R"({"code":0,"data":{"total":-4,"page":5,"page_size":-1,"files":[]}})", -4, 5, 45},
      {1, 45, R"({"CODE":0,"Data":{"Page_Size":20,"pageSize":7,"Total":50,"FILES":[]}})", 50, 1,
       20},
      {-1, 0, R"({"code":0,"data":{"page":0,"total":0,"files":[]}})", 0, -1,
       0},  // nothing to fall back on
  };
  for (const auto& c : cases) {
    fake.setResponder([&](const Received&) { return Answer{.body = c.body}; });
    auto page = fetchFileList(service, c.page, c.pageSize);
    ASSERT_TRUE(page) << c.body << ": " << page.error();
    EXPECT_EQ(page->Total, c.total) << c.body;
    EXPECT_EQ(page->Page, c.wantPage) << c.body;
    EXPECT_EQ(page->PageSize, c.wantSize) << c.body;
    const Received r = fake.requests().back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/file-server?page=" + std::to_string(c.page) +
                            "&page_size=" + std::to_string(c.pageSize));
    EXPECT_FALSE(r.hasHeader("Content-Length"));
    EXPECT_FALSE(r.hasHeader("Content-Type"));
  }

  fake.setResponder([](const Received&) {
    return Answer{
        .body =
            R"({"code":0,"data":{"total":2,"files":[{"name":"a","size":"1 B"},{"name":"b"}]}})"};
  });
  auto files = fetchFileList(service, 1, 45);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->Files.size(), 2u);
  EXPECT_EQ(files->Files[0].Size, "1 B");
  EXPECT_EQ(files->Files[1].Name, "b");
}

TEST_F(ServiceTest, ListingFailures) {
  const struct {
    int status;
    std::string body, error;
  } cases[] = {
      {502, R"({"code":1,"message":"100% 失败 %s"})", "100% 失败 %s"},
      {502, R"({"code":-1})", ""},
      {200, R"({"code":0,"data":{"files":[{"size":12}]}})",
       R"(解析响应失败: {"code":0,"data":{"files":[{"size":12}]}})"},
      {200, "<html>bad gateway</html>", "解析响应失败: <html>bad gateway</html>"},
      {502, "<html>bad gateway</html>",
       "请求失败: Get \"" + fake.url("/file-server?page=1&page_size=45") +
           "\": HTTP 502 Bad Gateway"},
  };
  for (const auto& c : cases) {
    fake.setResponder([&](const Received&) { return Answer{.status = c.status, .body = c.body}; });
    auto page = fetchFileList(service, 1, 45);
    ASSERT_FALSE(page) << c.body;
    EXPECT_EQ(page.error(), c.error);
  }
}

TEST_F(ServiceTest, AddressProblemsAreReportedBeforeAnyRequest) {
  const struct {
    std::string ip, error;
  } cases[] = {
      {"x y://h",
       "无效URL: parse \"x y://h/file-server\": first path segment in URL cannot contain colon"},
      {"ftp://127.0.0.1",
       "请求失败: Post \"ftp://127.0.0.1/file-server\": unsupported protocol scheme \"ftp\""},
      {"host/a://b", "请求失败: Post \"host/a://b/file-server\": unsupported protocol scheme \"\""},
  };
  const std::string path = file("a.png", "x");
  for (const auto& c : cases) {
    service = onceService({.ip = c.ip});
    auto reply = uploadFile(service, path);
    ASSERT_FALSE(reply) << c.ip;
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_EQ(fake.requestCount(), 0u);
}

TEST(ServiceErrors, RefusedConnectionNamesOperationAndURL) {
  Service service = onceService({.ip = "http://127.0.0.1:1"});
  auto reply = deleteFile(service, "a b.png");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "请求失败: Delete \"http://127.0.0.1:1/file-server?filename=a+b.png\": connect: "
            "Connection refused");
  // A password in the address is never shown.
  service = onceService({.ip = "http://ann:s3cret@127.0.0.1:1"});
  reply = deleteFile(service, "x");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "请求失败: Delete \"http://ann:***@127.0.0.1:1/file-server?filename=x\": connect: "
            "Connection refused");
}

// Answers "/file-server" with a chain of HOPS redirects of STATUS, relative
// ones included, then a reply that suits an upload, a deletion and a listing.
test::Responder redirectChain(int hops, int status) {
  return [=](const Received& r) {
    const int hop = r.path == "/file-server" ? 0 : std::stoi(r.path.substr(r.path.rfind('/') + 1));
    if (hop < hops) {
      return Answer{
          .status = status,
          .location = hop % 2 ? std::to_string(hop + 1) : "/hop/" + std::to_string(hop + 1)};
    }
    // An upload's reply and a listing's in one.
    return Answer{.body =
                      R"({"code":0,"data":{"uploaded":["/files/r.png"],"total":0,"files":[]}})"};
  };
}

// A 301, 302 or 303 would turn an upload or a deletion into a GET whose
// reply reads as success: the exchange fails instead. GET follows them all;
// 307 and 308 repeat the method and the body.
TEST_F(ServiceTest, RedirectsNeverChangeTheMethod) {
  const std::string path = file("r.png", "redirected content");
  for (int status : {301, 302, 303}) {
    SCOPED_TRACE(status);
    fake.setResponder(redirectChain(1, status));
    const std::string cause = ": redirect " + std::to_string(status) + " to \"" +
                              fake.url("/hop/1") + "\" would change the method to GET";
    const std::size_t before = fake.requestCount();
    auto upload = uploadFile(service, path);
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error(), "请求失败: Post \"" + fake.url("/file-server") + "\"" + cause);
    auto removed = deleteFile(service, "a.png");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(),
              "请求失败: Delete \"" + fake.url("/file-server?filename=a.png") + "\"" + cause);
    EXPECT_EQ(fake.requestCount(), before + 2);  // neither was followed

    auto page = fetchFileList(service, 1, 45);
    EXPECT_TRUE(page) << page.error();
    EXPECT_EQ(fake.requests().back().path, "/hop/1");
  }
  for (int status : {307, 308}) {
    fake.setResponder(redirectChain(1, status));
    ASSERT_TRUE(uploadFile(service, path)) << status;
    const auto requests = fake.requests();
    const Received& first = requests[requests.size() - 2];
    const Received& followed = requests.back();
    EXPECT_EQ(followed.method, "POST") << status;
    EXPECT_EQ(followed.path, "/hop/1");
    EXPECT_EQ(followed.body, first.body);
    EXPECT_EQ(followed.header("Content-Type"), first.header("Content-Type"));
  }
}

// The access token goes with every request to the service, is kept on a
// redirect within it and dropped on one to another server, and shows in no
// error text.
TEST_F(ServiceTest, TokenGoesOnlyToTheService) {
  const std::string token = "t0k-secret";
  service = onceService({.ip = "http://" + fake.address(), .token = token});
  FakeService other;
  const std::string path = file("t.png", "x");
  const std::string bearer = "Bearer " + token;

  ASSERT_TRUE(fetchFileList(service, 1, 45));
  ASSERT_TRUE(deleteFile(service, "a.png"));
  for (const auto& r : fake.requests()) EXPECT_EQ(r.header("Authorization"), bearer) << r.target;

  fake.setResponder(redirectChain(1, 307));
  ASSERT_TRUE(uploadFile(service, path));
  EXPECT_EQ(fake.requests().back().path, "/hop/1");
  EXPECT_EQ(fake.requests().back().header("Authorization"), bearer);

  fake.setResponder([&](const Received&) {
    return Answer{.status = 307, .location = other.url("/file-server")};
  });
  ASSERT_TRUE(uploadFile(service, path));
  ASSERT_EQ(other.requestCount(), 1u);
  EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));

  fake.setResponder([](const Received&) {
    return Answer{.status = 401,
                  .body = R"({"code":1,"message":"访问令牌无效"})",
                  .headers = {{"WWW-Authenticate", "Bearer"}}};
  });
  auto upload = uploadFile(service, path);
  auto page = fetchFileList(service, 1, 45);
  ASSERT_FALSE(upload);
  ASSERT_FALSE(page);
  for (const std::string& text : {upload.error(), page.error()}) {
    EXPECT_NE(text.find("HTTP 401 Unauthorized: 访问令牌无效"), std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
  }
}

TEST_F(ServiceTest, TenRedirectsAreFollowedTheEleventhFails) {
  fake.setResponder(redirectChain(10, 307));
  const std::string path = file("r.png", "x");
  auto reply = uploadFile(service, path);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->entries, std::vector<std::string>{"/files/r.png"});  // the final reply's
  EXPECT_EQ(fake.requestCount(), 11u);

  fake.setResponder(redirectChain(11, 308));
  reply = uploadFile(service, path);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "请求失败: Post \"" + fake.url("/hop/11") + "\": stopped after 10 redirects");
  EXPECT_EQ(fake.requestCount(), 22u);
}

TEST_F(ServiceTest, RequestsReuseTheConnection) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(deleteFile(service, "a.png"));
  ASSERT_TRUE(uploadFile(service, file("a.png", "x")));
  EXPECT_EQ(fake.requestCount(), 4u);
  EXPECT_EQ(fake.connections(), 1u);
}

TEST_F(ServiceTest, TLSCertificatesAreVerified) {
  const auto certs = test::makeTestCertificates(dir);
  ASSERT_FALSE(certs.caFile.empty()) << "openssl could not make the test certificates";
  FakeService secure({.certFile = certs.certFile, .keyFile = certs.keyFile});
  service = onceService({.ip = secure.address()});  // no scheme: https
  ASSERT_EQ(service.url, secure.url("/file-server"));

  auto untrusted = deleteFile(service, "a.png");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), "请求失败: Delete \"" + secure.url("/file-server?filename=a.png") +
                                   "\": " + std::string(test::kUntrustedCause));

  service = onceService({.ip = secure.address(), .extraCertFile = certs.caFile});
  auto trusted = deleteFile(service, "a.png");
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(secure.requestCount(), 1u);
}

TEST(ServiceConcurrency, FiveThreadsShareTheClient) {
  FakeService fake;
  fake.setResponder([&](const Received& r) {
    Answer a = fake.defaultAnswer(r);
    a.delay = std::chrono::milliseconds(20);
    return a;
  });
  const Service service = onceService({.ip = "http://" + fake.address()});
  test::TempDir dir;
  std::vector<std::string> failures[5];
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i) + ".txt";
        const std::string path = dir.write(name, name);
        if (i % 2) {
          auto removed = deleteFile(service, name);
          if (!removed) failures[t].push_back(removed.error());
        } else {
          auto stored = uploadFile(service, path);
          if (!stored) failures[t].push_back(stored.error());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
  EXPECT_EQ(fake.requestCount(), 20u);
  EXPECT_GT(fake.maxInFlight(), 1);
  EXPECT_LE(fake.maxInFlight(), 5);
  EXPECT_LT(fake.connections(), 20u);
  for (const auto& r : fake.requests()) {
    if (r.method != "POST") continue;
    EXPECT_NE(r.body.find("\r\n\r\n" + r.uploadName() + "\r\n--"), std::string::npos);
  }
}

}  // namespace
}  // namespace ravlo
