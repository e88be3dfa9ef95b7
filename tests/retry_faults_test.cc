// Requests tried again against fake services: what is repeated and what
// never is, the waits asked for (recorded, not slept), and downloads
// continued after a cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "client/http_settings.h"
#include "client/service.h"
#include "client/upload.h"
#include "tests/fake_service.h"
#include "tests/raw_server.h"
#include "tests/temp_dir.h"
#include "tests/text_body.h"

namespace ravlo {
namespace {

using net::Duration;
using std::chrono::seconds;
using test::Answer;
using test::FakeService;
using test::Received;

// Two retries, each wait recorded instead of slept; ON_WAIT runs in its place.
struct RecordedWaits {
  std::mutex mu;
  std::vector<Duration> waits;
  std::function<void()> onWait;

  void install(net::Client& client) {
    client.retry.retries = 2;
    client.retry.random = [] { return 0.5; };
    client.retry.sleep = [this](Duration d) {
      std::lock_guard lock(mu);
      waits.push_back(d);
      if (onWait) onWait();
    };
  }
};

const std::string kStored = R"({"code":0,"data":{"uploaded":["/files/a.txt"]}})";

// A fault answered on the first request only; the second gets the
// fake's default answer.
struct FirstFault {
  const char* what;
  Answer fault;
};

TEST(Retry, FaultTableAcrossUploadDeleteAndListing) {
  Answer tryLater{503, "busy", "text/plain", {{"Retry-After", "7"}}};
  Answer rateLimited{429, R"({"error":"rate limit exceeded"})"};
  Answer refusal{503, R"({"code":3,"msg":"storage offline"})"};
  Answer badGateway{502, "<html>bad gateway</html>", "text/html"};
  Answer notFound{404, R"({"detail":"Not Found"})"};
  Answer resetAfterBody;
  resetAfterBody.reset = true;
  const struct {
    FirstFault fault;
    int uploads, deletes, listings;  // requests the service sees for each
    Duration wait;                   // the one wait asked for, when retried
  } cases[] = {
      {{"503 with Retry-After", tryLater}, 2, 2, 2, seconds(7)},
      {{"429 without Retry-After", rateLimited}, 2, 2, 2, seconds(1)},
      {{"503 that is the service's refusal", refusal}, 1, 1, 1, {}},
      {{"502", badGateway}, 1, 1, 2, seconds(1)},
      {{"404", notFound}, 1, 1, 1, {}},
      {{"reset after the whole request", resetAfterBody}, 1, 1, 2, seconds(1)},
  };
  test::TempDir dir;
  const std::string path = dir.write("a.txt", "hello");
  for (const auto& c : cases) {
    for (const char* method : {"POST", "DELETE", "GET"}) {
      FakeService fake;
      Service service = newService({.ip = "http://" + fake.address()});
      RecordedWaits recorded;
      recorded.install(service.httpClient);
      bool faulted = false;
      fake.setResponder([&](const Received& r) {
        if (!faulted) {
          faulted = true;
          return c.fault.fault;
        }
        return fake.defaultAnswer(r);
      });
      // The same request without retries fails with the text a failed last attempt has.
      std::string failure;
      if (std::string_view(method) == "POST") {
        auto reply = uploadFile(service, path);
        if (!reply) failure = reply.error();
      } else if (std::string_view(method) == "DELETE") {
        auto reply = deleteFile(service, "a.txt");
        if (!reply) failure = reply.error();
      } else {
        auto page = fetchFileList(service, 1, 45);
        if (!page) failure = page.error();
      }
      const int want = method[0] == 'P' ? c.uploads : method[0] == 'D' ? c.deletes : c.listings;
      const std::string what = std::string(c.fault.what) + ", " + method;
      EXPECT_EQ(fake.requestCount(), static_cast<std::size_t>(want)) << what;
      if (want == 2) {
        EXPECT_EQ(recorded.waits, std::vector<Duration>{c.wait}) << what;
        EXPECT_EQ(failure, "") << what;
        // A repeated upload sends the whole body again.
        for (const auto& r : fake.requests()) EXPECT_TRUE(r.bodyComplete) << what;
      } else {
        EXPECT_TRUE(recorded.waits.empty()) << what;
      }
    }
  }
}

TEST(Retry, TheLastAttemptsFailureReadsAsWithoutRetries) {
  FakeService fake;
  fake.setResponder([](const Received&) {
    Answer a;
    a.reset = true;
    return a;
  });
  Service once = newService({.ip = "http://" + fake.address()});
  once.httpClient.retry.retries = 0;
  Service thrice = newService({.ip = "http://" + fake.address()});
  RecordedWaits recorded;
  recorded.install(thrice.httpClient);
  auto first = fetchFileList(once, 1, 45);
  auto last = fetchFileList(thrice, 1, 45);
  ASSERT_FALSE(first);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), first.error());
  EXPECT_EQ(fake.requestCount(), 4u);
  EXPECT_EQ(recorded.waits, (std::vector<Duration>{seconds(1), seconds(2)}));
}

// Answers each request with 200 and a stored-file reply after reading it whole.
void answerStored(test::RawConnection& c) {
  test::RawRequest r;
  while (c.readHead(r) && c.readBody(r.contentLength)) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(kStored.size()) + "\r\n\r\n" + kStored);
  }
}

TEST(Retry, AServiceThatStartsListeningAfterAMoment) {
  // Connections are refused until the first wait, when the service starts.
  test::RawServer server(answerStored, 0, false);
  Service service = newService({.ip = server.url("")});
  RecordedWaits recorded;
  recorded.install(service.httpClient);
  recorded.onWait = [&] {
    if (recorded.waits.size() == 1) server.listen();
  };
  test::TempDir dir;
  auto reply = uploadFile(service, dir.write("a.txt", "hello"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->entries, std::vector<std::string>{"/files/a.txt"});
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(recorded.waits.size(), 1u);
}

TEST(Retry, AnUploadCutWhileItIsStillSentIsSentAgain) {
  // The first connection takes a little of the body and is dropped; the
  // service can't have the whole file, so the upload goes again.
  std::atomic<int> seen{0};
  test::RawServer server([&](test::RawConnection& c) {
    if (seen++ == 0) {
      test::RawRequest r;
      if (c.readHead(r)) c.readBody(64 << 10);
      return;  // closed with most of the body unread: a reset
    }
    answerStored(c);
  });
  Service service = newService({.ip = server.url("")});
  RecordedWaits recorded;
  recorded.install(service.httpClient);
  test::TempDir dir;
  auto reply = uploadFile(service, dir.write("big.bin", std::string(32 << 20, 'x')));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_EQ(recorded.waits.size(), 1u);
}

TEST(Retry, ABodySentOnceIsNotSentAgainByTheTransport) {
  // The second request arrives whole on the kept connection, which is then
  // closed without a reply. Only a body that may be sent twice goes again,
  // unasked, on a new connection; one sent once fails as a passing cut.
  for (const bool once : {false, true}) {
    SCOPED_TRACE(once ? "once" : "may be sent again");
    std::atomic<int> requests{0};
    test::RawServer server([&](test::RawConnection& c) {
      test::RawRequest r;
      while (c.readHead(r) && c.readBody(r.contentLength)) {
        if (++requests == 2) return;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      }
    });
    net::ClientSettings settings;
    settings.transport.http1Only = true;
    net::Client client = net::newClient(settings);
    const std::string content(256 << 10, 'b');
    std::vector<Status> outcomes;
    for (int i = 0; i < 2; ++i) {
      std::uint64_t at = 0;
      net::BodySource body = test::textBody(content, at);
      body.once = once;
      net::Request request;
      request.method = "PATCH";
      request.url = server.url("/up");
      request.body = &body;
      outcomes.push_back(net::send(
          client, request, [](const net::Reply&) -> Status { return Ok{}; },
          [](std::string_view) -> Status { return Ok{}; }));
    }
    EXPECT_TRUE(outcomes[0].ok()) << outcomes[0].error();
    if (once) {
      ASSERT_FALSE(outcomes[1].ok());
      EXPECT_EQ(outcomes[1].errorKind(), ErrorKind::kNoResponse) << outcomes[1].error();
      EXPECT_NE(outcomes[1].failure().cut, Cut::kNone) << outcomes[1].error();
      // (curl may open the new connection before it finds it can't rewind.)
      EXPECT_EQ(requests, 2);
    } else {
      EXPECT_TRUE(outcomes[1].ok()) << outcomes[1].error();
      EXPECT_EQ(requests, 3);
      EXPECT_EQ(server.connections(), 2u);
    }
  }
}

TEST(Retry, ACutDownloadIsContinuedOrStartedOver) {
  std::string content;
  for (int i = 0; content.size() < (4 << 20); i++) content += std::to_string(i) + ",";
  const std::string etag = "Accept-Ranges: bytes\r\nETag: \"v1\"\r\n";
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  const struct {
    const char* what;
    std::string validators;
    bool rangesIgnored;
    std::string ifRange;  // sent with the second request; "" for a whole GET
  } cases[] = {
      {"ETag", etag, false, "\"v1\""},
      {"Last-Modified", "Accept-Ranges: bytes\r\nLast-Modified: " + date + "\r\n", false, date},
      {"no validator", "Accept-Ranges: bytes\r\n", false, ""},
      {"no ranges offered", "ETag: \"v1\"\r\n", false, ""},
      {"range asked, whole body sent", etag, true, "\"v1\""},
  };
  for (const auto& c : cases) {
    test::CutDownload download;
    download.content = content;
    download.validators = c.validators;
    download.rangesIgnored = c.rangesIgnored;
    test::RawServer server([&](test::RawConnection& conn) { download.serve(conn); });
    net::Client client = net::newClient(httpClientSettings(HttpClientRole::kDownload, Settings{}));
    RecordedWaits recorded;
    recorded.install(client);
    TempFiles temps;
    auto path = httpDownload(client, server.url("/big.txt"), temps);
    ASSERT_TRUE(path) << c.what << ": " << path.error();
    std::ifstream in(*path, std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(*path);
    EXPECT_TRUE(got == content) << c.what << ": " << got.size() << " bytes of " << content.size();
    ASSERT_EQ(download.requests.size(), 2u) << c.what;
    const test::RawRequest& second = download.requests[1];
    EXPECT_EQ(second.header("If-Range"), c.ifRange) << c.what;
    EXPECT_EQ(second.header("Range"),
              c.ifRange.empty() ? "" : "bytes=" + std::to_string(content.size() / 2) + "-")
        << c.what;
  }
}

}  // namespace
}  // namespace ravlo
