// The idle limit of an exchange (RAVLO_IDLE_TIMEOUT), end to end: peers that
// stall completely fail their item with a cause naming the limit, whatever
// the phase; peers that are slow but keep bytes moving never trip it.
#include <gtest/gtest.h>

#include <filesystem>

#include "net/client.h"
#include "tests/process.h"
#include "tests/raw_server.h"
#include "tests/support.h"
#include "tests/text_body.h"

namespace ravlo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A JSON reply; with CLOSE, it says that the connection ends after it, as
// the handlers here do.
std::string reply(std::string_view body, bool close = true) {
  return std::string("HTTP/1.1 200 OK\r\n") + (close ? "Connection: close\r\n" : "") +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

constexpr std::string_view kStored = R"({"code":0,"data":{"uploaded":["/files/stored"]}})";

class IdleLimit : public ::testing::Test {
 protected:
  ProcessResult run(const RawServer& server, const std::vector<std::string>& args,
                    const std::string& limit, const std::string& replyLimit = "") {
    return runProgram(args, {{"UPLOAD_IP", server.url("")},
                             {"RAVLO_IDLE_TIMEOUT", limit},
                             {"RAVLO_REPLY_TIMEOUT", replyLimit},
                             {"TMPDIR", temp}});
  }

  void SetUp() override { fs::create_directory(temp); }

  TempDir scratch;
  const std::string temp = scratch.path + "/tmp";
};

// Each phase of an exchange stalls: before the reply (downloads, listing),
// while the upload is being sent, and in the middle of a reply's body.
TEST_F(IdleLimit, StalledExchangesFailAndTheBatchGoesOn) {
  RawServer server([](RawConnection& c) {
    RawRequest r;
    if (!c.readHead(r)) return;
    if (r.target == "/dl/head") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst bytes");
    } else if (r.target == "/dl/ok.txt") {
      c.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nfine");
      return;
    } else if (r.method == "POST" && r.contentLength < (1 << 20)) {
      if (c.readBody(r.contentLength)) c.send(reply(kStored));
      return;
    } else if (r.method == "DELETE") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"co");
    }
    c.hold();  // a large upload is never read; GETs get no reply
  });
  // More than the kernel buffers on both ends can take.
  const std::string big = scratch.write("big.bin", std::string(16 << 20, 'b'));

  // The download of ok.txt and its upload must beat the limit too: it is
  // wide here, and short below where nothing is meant to succeed.
  ProcessResult r = run(
      server, {server.url("/dl/never.png"), server.url("/dl/head"), server.url("/dl/ok.txt"), big},
      "5");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sortedLines(r.out),
            (std::vector<std::string>{
                server.url("/files/stored"),
                "下载失败: Get \"" + server.url("/dl/never.png") + "\": idle for 5 s",
                "写入文件失败: idle for 5 s",
                "请求失败: Post \"" + server.url("/file-server") + "\": idle for 5 s",
            }))
      << r.out;
  EXPECT_TRUE(fs::is_empty(temp));  // the partial download is gone

  r = run(server, {"list"}, "1");
  EXPECT_EQ(r.out, "请求失败: Get \"" + server.url("/file-server?page=1&page_size=45") +
                       "\": idle for 1 s\n");
  r = run(server, {"delete", "a.txt"}, "1");
  EXPECT_EQ(r.out, "读取响应失败: idle for 1 s\n");
}

// A download that trickles a byte every 150 ms and an upload read 16 KiB
// every 100 ms (with a small receive buffer, so the sender feels it) both
// take well over the 2 s limit and succeed.
TEST_F(IdleLimit, SlowButLiveTransfersFinish) {
  RawServer server(
      [](RawConnection& c) {
        RawRequest r;
        if (!c.readHead(r)) return;
        if (r.method == "POST") {
          if (c.readBody(r.contentLength, 16 << 10, 100ms)) c.send(reply(kStored));
          return;
        }
        const std::string body = "twenty slow bytes...";
        if (!c.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n")) {
          return;
        }
        for (char b : body) {
          if (!c.sleep(150ms) || !c.send(std::string(1, b))) return;
        }
      },
      32 << 10);
  const std::string upload = scratch.write("slow.bin", std::string(768 << 10, 's'));

  const auto started = std::chrono::steady_clock::now();
  const ProcessResult r = run(server, {server.url("/dl/slow.txt"), upload}, "2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, server.url("/files/stored") + "\n" + server.url("/files/stored") + "\n");
  // Only a check that the transfers really outlasted the limit.
  EXPECT_GT(std::chrono::steady_clock::now() - started, 4s);
}

// A service (or a buffering proxy before it) that answers only once it has
// stored the whole body: the wait for the reply after the last byte has its
// own limit, and the idle limit does not cut it short.
TEST_F(IdleLimit, WaitForTheReplyAfterTheWholeBodyHasItsOwnLimit) {
  RawServer server([](RawConnection& c) {
    RawRequest r;
    if (!c.readHead(r) || !c.readBody(r.contentLength)) return;
    if (r.contentLength < (1 << 20)) {
      c.hold();  // never answers
    } else if (c.sleep(6s)) {
      c.send(reply(kStored));  // answers after a pause longer than the idle limit
    }
  });
  // One body goes out with the request head, one is streamed.
  const std::string small = scratch.write("small.txt", "s");
  const std::string medium = scratch.write("medium.bin", std::string(512 << 10, 'm'));
  const std::string large = scratch.write("large.bin", std::string(2 << 20, 'l'));

  ProcessResult r = run(server, {small, medium}, "60", "1");
  const std::string silent = "请求失败: Post \"" + server.url("/file-server") +
                             "\": no reply within 1 s after the whole file was sent; it may have "
                             "been stored";
  EXPECT_EQ(r.out, silent + "\n" + silent + "\n");

  r = run(server, {large}, "3", "30");
  EXPECT_EQ(r.out, server.url("/files/stored") + "\n");
}

// The same on a kept connection: the second upload reuses the first one's.
TEST_F(IdleLimit, SlowUploadOnAKeptConnectionFinishes) {
  RawServer server(
      [](RawConnection& c) {
        RawRequest r;
        for (int n = 0; c.readHead(r); ++n) {
          const auto pause = n == 0 ? 0ms : 100ms;
          if (!c.readBody(r.contentLength, 16 << 10, pause) || !c.send(reply(kStored, false)))
            return;
        }
      },
      32 << 10);
  net::ClientSettings settings;
  settings.transport.http1Only = true;
  settings.transport.idleTimeoutSeconds = 2;
  net::Client client = net::newClient(settings);
  const std::string content(768 << 10, 'k');
  for (int i = 0; i < 2; ++i) {
    std::uint64_t at = 0;
    net::BodySource body = textBody(content, at);
    net::Request request;
    request.method = "POST";
    request.url = server.url("/up");
    request.body = &body;
    std::string got;
    const Status outcome = net::send(
        client, request, [](const net::Reply&) -> Status { return Ok{}; },
        [&](std::string_view chunk) -> Status {
          got += chunk;
          return Ok{};
        });
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(got, kStored);
  }
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
}  // namespace ravlo::test
