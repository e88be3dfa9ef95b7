// Downloads with the download client against fake servers on 127.0.0.1:
// streaming, status and hook errors, failures, redirects and proxies.
#include "net/fetch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <thread>

#include "client/http_settings.h"
#include "tests/fake_service.h"

namespace ravlo::net {
namespace {

using test::Answer;
using test::FakeService;
using test::Received;

// The download client, made as an upload batch makes it, with PROXIES; each
// request is sent once (retries have tests of their own).
Client downloadClientWith(const ProxyEnvironment& proxies) {
  Settings settings;
  settings.proxies = proxies;
  settings.retries = 0;
  return newClient(httpClientSettings(HttpClientRole::kDownload, settings));
}

const Client& downloadClient() {
  static const Client client = downloadClientWith({});
  return client;
}

// How a fetch ended: nothing on success, else its error's kind and text.
struct Ending {
  std::optional<ErrorKind> failure;
  std::string error;
};

Ending endingOf(const Status& status) {
  if (status) return {};
  return {status.errorKind(), status.error()};
}

// What one fetch handed to its hooks.
struct Fetched {
  Ending outcome;
  std::vector<int> heads;
  std::string body;
  int chunks = 0;
};

Fetched fetchAll(const std::string& url, const Client& client = downloadClient()) {
  Fetched f;
  f.outcome = endingOf(fetch(
      client, url,
      [&](int status) -> Status {
        f.heads.push_back(status);
        return Ok{};
      },
      [&](std::string_view chunk) -> Status {
        f.body += chunk;
        ++f.chunks;
        return Ok{};
      }));
  return f;
}

class FetchTest : public ::testing::Test {
 protected:
  FakeService fake;
};

TEST_F(FetchTest, StreamsTheBodyAfterOneHead) {
  std::string content(3 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  fake.serve("/dl/big.bin", content);
  const Fetched f = fetchAll(fake.url("/dl/big.bin"));
  EXPECT_EQ(f.outcome.failure, std::nullopt) << f.outcome.error;
  EXPECT_EQ(f.heads, std::vector<int>{200});
  EXPECT_TRUE(f.body == content);
  EXPECT_GT(f.chunks, 1);

  const Received r = fake.requests().back();
  EXPECT_EQ(r.method, "GET");
  EXPECT_TRUE(r.header("User-Agent").starts_with("ravlo-upload/"));
  EXPECT_FALSE(r.hasHeader("Content-Type"));
}

TEST_F(FetchTest, GzipEncodedBodiesArriveDecoded) {
  fake.setResponder(
      [](const Received&) { return Answer{.body = "plain text, sent compressed", .gzip = true}; });
  const Fetched f = fetchAll(fake.url("/dl/a.txt"));
  EXPECT_EQ(f.outcome.failure, std::nullopt) << f.outcome.error;
  EXPECT_EQ(f.body, "plain text, sent compressed");
}

TEST_F(FetchTest, HookErrorsComeBackAsTheyAre) {
  fake.setResponder([](const Received&) { return Answer{.status = 404, .body = "missing"}; });
  bool gotData = false;
  Ending outcome = endingOf(fetch(
      downloadClient(), fake.url("/dl/gone.png"),
      [](int status) -> Status { return Error{"下载失败: HTTP " + std::to_string(status)}; },
      [&](std::string_view) -> Status {
        gotData = true;
        return Ok{};
      }));
  EXPECT_EQ(outcome.failure, ErrorKind::kAborted);
  EXPECT_EQ(outcome.error, "下载失败: HTTP 404");
  EXPECT_FALSE(gotData);

  fake.setResponder([](const Received&) { return Answer{.body = "some bytes"}; });
  outcome = endingOf(fetch(
      downloadClient(), fake.url("/dl/a.png"), [](int) -> Status { return Ok{}; },
      [](std::string_view) -> Status {
        return Error{"写入文件失败: write /tmp/x: No space left on device"};
      }));
  EXPECT_EQ(outcome.failure, ErrorKind::kAborted);
  EXPECT_EQ(outcome.error, "写入文件失败: write /tmp/x: No space left on device");
}

TEST_F(FetchTest, NoResponseNamesTheRequest) {
  const struct {
    std::string url, error;
  } cases[] = {
      {"httpd.conf", "Get \"httpd.conf\": unsupported protocol scheme \"\""},
      {"HTTP_server.log", "Get \"HTTP_server.log\": unsupported protocol scheme \"\""},
      {"http://127.0.0.1:1/x.png", "Get \"http://127.0.0.1:1/x.png\": connect: Connection refused"},
      {"http://[::1/x", "Get \"http://[::1/x\": parse \"http://[::1/x\": missing ']' in host"},
      {"http:///x", "Get \"http:///x\": no Host in request URL"},
  };
  for (const auto& c : cases) {
    const Fetched f = fetchAll(c.url);
    EXPECT_EQ(f.outcome.failure, ErrorKind::kNoResponse) << c.url;
    EXPECT_EQ(f.outcome.error, c.error);
    EXPECT_TRUE(f.heads.empty());
  }
}

TEST_F(FetchTest, ABodyCutShortIsAReadFailure) {
  fake.setResponder(
      [](const Received&) { return Answer{.body = std::string(1 << 20, 'x'), .cutShort = true}; });
  const Fetched f = fetchAll(fake.url("/dl/a.bin"));
  EXPECT_EQ(f.outcome.failure, ErrorKind::kReadBody);
  EXPECT_FALSE(f.outcome.error.empty());
  EXPECT_EQ(f.heads, std::vector<int>{200});
  EXPECT_LT(f.body.size(), 1u << 20);
}

TEST_F(FetchTest, RedirectsAreFollowedUpToTen) {
  // /r/N redirects to N-1 (relative) until /r/0, which has the content.
  fake.setResponder([](const Received& r) {
    const int n = std::stoi(r.path.substr(3));
    if (n == 0) return Answer{.body = "arrived"};
    return Answer{.status = n % 2 ? 302 : 301, .location = std::to_string(n - 1)};
  });
  const Fetched ten = fetchAll(fake.url("/r/10"));
  EXPECT_EQ(ten.outcome.failure, std::nullopt) << ten.outcome.error;
  EXPECT_EQ(ten.heads, std::vector<int>{200});
  EXPECT_EQ(ten.body, "arrived");

  const Fetched eleven = fetchAll(fake.url("/r/11"));
  EXPECT_EQ(eleven.outcome.failure, ErrorKind::kNoResponse);
  EXPECT_EQ(eleven.outcome.error, "Get \"" + fake.url("/r/0") + "\": stopped after 10 redirects");
  EXPECT_TRUE(eleven.heads.empty());
}

TEST_F(FetchTest, ProxySettingsAreHonoured) {
  FakeService proxy;
  proxy.setResponder([](const Received&) { return Answer{.body = "via proxy"}; });
  fake.serve("/dl/a.txt", "direct");
  const std::string target = fake.url("/dl/a.txt");

  // No scheme: an http proxy; the https one is not for http URLs.
  ProxyEnvironment proxies{proxy.address(), "http://127.0.0.1:1", ""};
  Fetched f = fetchAll(target, downloadClientWith(proxies));
  EXPECT_EQ(f.outcome.failure, std::nullopt) << f.outcome.error;
  EXPECT_EQ(f.body, "via proxy");
  ASSERT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(proxy.requests().back().target, target);  // the absolute form
  EXPECT_EQ(fake.requestCount(), 0u);

  proxies.noProxy = "example.org, 127.0.0.1";
  f = fetchAll(target, downloadClientWith(proxies));
  EXPECT_EQ(f.outcome.failure, std::nullopt) << f.outcome.error;
  EXPECT_EQ(f.body, "direct");
  EXPECT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(fake.requestCount(), 1u);
}

// A proxy that can't be reached is named as such, and its password never
// shows, whether our checks or the HTTP stack's reject the address.
TEST_F(FetchTest, ProxyFailuresNameTheProxyAndHideThePassword) {
  fake.serve("/dl/a.txt", "direct");
  const std::string target = fake.url("/dl/a.txt");
  const struct {
    std::string proxy, cause;
  } cases[] = {
      {"http://user:s3cret@127.0.0.1:1", "proxyconnect 127.0.0.1:1: connect: Connection refused"},
      {"ftp://user:s3cret@127.0.0.1:1",
       "invalid proxy address \"ftp://user:***@127.0.0.1:1\": unsupported proxy scheme \"ftp\""},
      {"http://user:s3cret@[::1",
       "invalid proxy address \"http://user:***@[::1\": parse "
       "\"http://user:***@[::1\": missing ']' in host"},
      {"http://user:s3cret@127.0.0.1:99999",
       "proxyconnect 127.0.0.1:99999: Unsupported proxy syntax in "
       "'http://user:***@127.0.0.1:99999'"},
  };
  for (const auto& c : cases) {
    const Fetched f = fetchAll(target, downloadClientWith({c.proxy, "", ""}));
    EXPECT_EQ(f.outcome.failure, ErrorKind::kNoResponse) << c.proxy;
    EXPECT_EQ(f.outcome.error, "Get \"" + target + "\": " + c.cause);
  }
  EXPECT_EQ(fake.requestCount(), 0u);
}

TEST(FetchConcurrency, ParallelDownloadsShareTheClient) {
  FakeService fake;
  for (int i = 0; i < 15; ++i)
    fake.serve("/dl/" + std::to_string(i), std::string(100000 + i, 'a' + i % 26));
  std::vector<std::string> failures[5];
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 15; i += 5) {
        const Fetched f = fetchAll(fake.url("/dl/" + std::to_string(i)));
        if (f.outcome.failure != std::nullopt || f.body != std::string(100000 + i, 'a' + i % 26)) {
          failures[t].push_back(std::to_string(i) + ": " + f.outcome.error);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
  EXPECT_EQ(fake.requestCount(), 15u);
}

}  // namespace
}  // namespace ravlo::net
