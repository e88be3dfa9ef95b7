// The upload command end to end: the built program against the fake service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/fake_service.h"
#include "tests/pattern.h"
#include "tests/process.h"
#include "tests/support.h"

namespace ravlo::test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class UploadTest : public ::testing::Test {
 protected:
  // Runs ravlo-upload ARGS in the scratch directory's context, with the fake
  // service configured and temporary files kept in their own folder.
  ProcessResult upload(const std::vector<std::string>& args, const std::string& address = "") {
    return runProgram(args, {{"UPLOAD_IP", address.empty() ? "http://" + fake.address() : address},
                             {"TMPDIR", temp.path}});
  }

  // Root reads every file, so as root this runs ravlo-upload ARG as the
  // unprivileged user 65534, with the scratch directory open to it.
  ProcessResult uploadUnprivileged(const std::string& arg) {
    if (geteuid() != 0) return upload({arg});
    chmod(dir.path.c_str(), 0755);
    const std::string setpriv = "/usr/bin/setpriv";  // util-linux, in every Debian system
    EXPECT_EQ(access(setpriv.c_str(), X_OK), 0) << setpriv << " is needed to run as 65534";
    return runProcess(
        setpriv, {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", RAVLO_BINARY, arg},
        {{"UPLOAD_IP", "http://" + fake.address()}, {"TMPDIR", temp.path}});
  }

  FakeService fake;
  TempDir dir;
  TempDir temp;  // the program's temporary directory
};

TEST_F(UploadTest, MixedBatchPrintsOneLinePerOutcome) {
  std::string stored = dir.write("a.png", "AAA");
  std::string refused = dir.write("b.png", "BBB");
  fake.setResponder([&](const Received& r) -> Answer {
    if (r.path == "/dl/missing.png") return {.status = 404, .body = "no"};
    if (r.uploadName() == "b.png")
      return {
          .body =
              R"({"code":3,"message":"m","data":{"failed":[{"name":"b.png","reason":"类型不允许"}]}})"};
    return fake.defaultAnswer(r);
  });
  auto r = upload({stored, refused, fake.url("/dl/missing.png")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sortedLines(r.out), (Lines{"http://" + fake.address() + "/files/a.png",
                                       "下载失败: HTTP 404", "类型不允许"}));
  EXPECT_EQ(r.err, "");
}

// In a pipe there is no status line: standard error stays empty and
// standard output is the same, byte for byte, with it turned off.
TEST_F(UploadTest, PipedUploadWritesTheSameBytesWithProgressOff) {
  fake.setResponder([](const Received&) {
    return Answer{.body = R"({"code":0,"data":{"uploaded":["/files/一","/files/二"]}})"};
  });
  const std::string file = dir.write("a.bin", std::string(3 << 20, 'a'));
  std::vector<ProcessResult> runs;
  for (const char* progress : {"", "1", "0"}) {
    runs.push_back(runProgram({file}, {{"UPLOAD_IP", "http://" + fake.address()},
                                       {"TERM", "xterm"},
                                       {"RAVLO_PROGRESS", progress}}));
    EXPECT_EQ(runs.back().err, "") << progress;
  }
  const std::string root = "http://" + fake.address();
  for (const auto& r : runs) EXPECT_EQ(r.out, root + "/files/一\n" + root + "/files/二\n");
}

TEST_F(UploadTest, ReplyPrintingRules) {
  const struct {
    std::string status_body;
    int status;
    Lines want;
  } cases[] = {
      {R"({"code":0,"data":{"uploaded":["/x/1","/x/2"]}})", 200, {"ROOT/x/1", "ROOT/x/2"}},
      {R"({"code":0,"data":{"uploaded":["/x/1"]}})",
       500,
       {"请求失败: Post \"ROOT/file-server\": HTTP 500 Internal Server Error"}},
      {R"({})", 200, {"上传失败: 回复中没有已存储的文件"}},  // no code, nothing stored
      {R"(null)", 200, {"上传失败: 回复中没有已存储的文件"}},
      {R"({"code":7,"message":"只有消息"})", 200, {"上传失败: 只有消息"}},
      {R"({"code":7})", 200, {"上传失败: code 7"}},
      {R"({"code":7,"data":{"failed":[{"name":"x","reason":"r1"},{"name":"y","reason":"r2"}]}})",
       200,
       {"r1", "r2"}},
      {"<html>oops</html>", 502, {"请求失败: Post \"ROOT/file-server\": HTTP 502 Bad Gateway"}},
      {"", 200, {"解析响应失败: "}},
      {R"({"code":"0"})", 200, {R"(解析响应失败: {"code":"0"})"}},
  };
  std::string file = dir.write("f.txt", "x");
  const std::string root = "http://" + fake.address();
  for (const auto& c : cases) {
    fake.setResponder(
        [&](const Received&) { return Answer{.status = c.status, .body = c.status_body}; });
    auto r = upload({file});
    Lines want;
    for (auto line : c.want) {
      if (auto at = line.find("ROOT"); at != std::string::npos) line.replace(at, 4, root);
      want.push_back(line);
    }
    EXPECT_EQ(splitLines(r.out), want) << c.status_body;
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(UploadTest, NothingToUpload) {
  dir.write("empty/sub/.keep", "");
  std::filesystem::remove(dir.path + "/empty/sub/.keep");
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
  auto r = upload({dir.path + "/missing", dir.file("pipe"), dir.path + "/empty"});
  EXPECT_EQ(r.out, "打开文件失败: stat " + dir.path +
                       "/missing: No such file or directory\n"
                       "打开文件失败: open " +
                       dir.file("pipe") + ": not a regular file\n没有找到可上传的文件\n");
  EXPECT_EQ(fake.requestCount(), 0u);
}

// Every argument gets a line, whatever it is; only regular files are read,
// and nothing waits on a pipe.
TEST_F(UploadTest, EveryKindOfArgumentGetsItsLine) {
  dir.write("tree/a.txt", "a");
  dir.write("httpd.conf", "conf");
  dir.write("locked/f", "f");
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(dir.file("tree/pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink("pipe", dir.file("tree/to-pipe"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir.file("tree/sock");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  sockPath.copy(addr.sun_path, sockPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  dir.write("real/b.txt", "b");
  std::filesystem::create_symlink("real", dir.file("link-to-real"));
  std::filesystem::create_symlink("none", dir.file("dangling"));
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
  fake.serve("/dl/up.png", "UP");

  const std::string root = "http://" + fake.address();
  const std::string none = "没有找到可上传的文件";  // follows when no item is left
  const struct {
    std::string arg;
    Lines lines;
  } cases[] = {
      {dir.file("missing"),
       {"打开文件失败: stat " + dir.file("missing") + ": No such file or directory", none}},
      {dir.file("dangling"),
       {"打开文件失败: stat " + dir.file("dangling") + ": No such file or directory", none}},
      {dir.file("httpd.conf/x"),
       {"打开文件失败: stat " + dir.file("httpd.conf/x") + ": Not a directory", none}},
      {dir.file("locked/f"),
       {"打开文件失败: stat " + dir.file("locked/f") + ": Permission denied", none}},
      {dir.file("pipe"), {"打开文件失败: open " + dir.file("pipe") + ": not a regular file", none}},
      // A pipe or socket met in a walk is skipped with a warning; a link to
      // one is an item that fails to open.
      {dir.file("tree"),
       {root + "/files/a.txt",
        "警告: 遍历 " + dir.file("tree/pipe") + " 出错: open " + dir.file("tree/pipe") +
            ": not a regular file",
        "警告: 遍历 " + dir.file("tree/sock") + " 出错: open " + dir.file("tree/sock") +
            ": not a regular file",
        "打开文件失败: open " + dir.file("tree/to-pipe") + ": not a regular file"}},
      {dir.file("link-to-real"), {root + "/files/b.txt"}},  // walked like a directory
      {"httpd.conf", {root + "/files/httpd.conf"}},
      {"HTTP://" + fake.address() + "/dl/up.png", {root + "/files/ravlo-upload-N-up.png"}},
      {"ftp://127.0.0.1:1/x",
       {"下载失败: Get \"ftp://127.0.0.1:1/x\": unsupported protocol scheme \"ftp\""}},
  };
  // Relative items name files in the scratch directory.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  for (const auto& c : cases) {
    auto r = c.arg.ends_with("locked/f") ? uploadUnprivileged(c.arg) : upload({c.arg});
    Lines got = sortedLines(r.out);
    // The temporary file's number is random.
    for (auto& line : got) line = Pattern("-[0-9]+-").replace(line, "-N-");
    Lines want = c.lines;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.arg;
    EXPECT_EQ(r.status, 0);
  }
  std::filesystem::current_path(old);
  close(sock);
  chmod(dir.file("locked").c_str(), 0755);
}

TEST_F(UploadTest, DirectoryTreeIsWalkedAndEveryFileSent) {
  dir.write("photos/b.jpg", "b");
  dir.write("photos/a/x.jpg", "x");
  dir.write("photos/空 格.png", "c");
  auto r = upload({dir.path + "/photos"});
  std::vector<std::string> sent;
  for (const auto& req : fake.requests()) sent.push_back(req.uploadName());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (Lines{"b.jpg", "x.jpg", "空 格.png"}));
  EXPECT_EQ(splitLines(r.out).size(), 3u);
}

TEST_F(UploadTest, URLItemIsFetchedIntoATemporaryFileAndRemoved) {
  fake.serve("/dl/pic.png", "PNGDATA");
  fake.serve("/dl/.", "DIR");  // requested as written
  auto r = upload({fake.url("/dl/pic.png"), fake.url("/dl/.")});
  EXPECT_EQ(splitLines(r.out).size(), 2u) << r.out;
  std::vector<std::string> names;
  for (const auto& req : fake.requests()) {
    if (req.method != "POST") continue;
    names.push_back(req.uploadName());
    const std::string& body = req.body;
    EXPECT_TRUE(body.find("PNGDATA") != std::string::npos || body.find("DIR") != std::string::npos);
  }
  ASSERT_EQ(names.size(), 2u);
  // "ravlo-upload-" N "-", then the URL's last element (none for "/.").
  if (names[0].ends_with(".png")) std::swap(names[0], names[1]);
  EXPECT_TRUE(Pattern("ravlo-upload-[0-9]+-").matches(names[0])) << names[0];
  EXPECT_TRUE(Pattern("ravlo-upload-[0-9]+-pic\\.png").matches(names[1])) << names[1];
  EXPECT_EQ(temp.names(), Lines{}) << "temporary files must be removed";
}

TEST_F(UploadTest, TemporaryNameTakesTheWholeLastElementOfTheURL) {
  fake.setResponder([&](const Received& r) {
    return r.method == "GET" ? Answer{.body = "D"} : fake.defaultAnswer(r);
  });
  const std::string host = Pattern("\\.").replace(fake.address(), "\\.");
  const struct {
    std::string url, name;
  } cases[] = {
      {fake.url("/dl/pic.png?w=200#top"), "ravlo-upload-[0-9]+-pic\\.png\\?w=200#top"},
      {fake.url("/dl/x.php?to=/y.png"), "ravlo-upload-[0-9]+-y\\.png"},
      {fake.url("/dl/a*b.png"), "ravlo-upload-\\*-a[0-9]+b\\.png"},  // the last "*" is replaced
      {fake.url(""), "ravlo-upload-[0-9]+-" + host},
      // A long signed link is cut at a character so the name fits 255 bytes
      // with the longest number: 231 bytes for the element, 229 here.
      {fake.url("/dl/s.png?sig=" +
                [] {
                  std::string sig;
                  for (int i = 0; i < 130; ++i) sig += "中";
                  return sig;
                }()),
       "ravlo-upload-[0-9]+-s\\.png\\?sig=(中){73}"},
  };
  for (const auto& c : cases) {
    const std::size_t before = fake.requestCount();
    auto r = upload({c.url});
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), before + 2) << c.url << ": " << r.out;
    EXPECT_TRUE(Pattern(c.name).matches(requests.back().uploadName()))
        << c.url << " gave " << requests.back().uploadName();
  }
  EXPECT_EQ(temp.names(), Lines{});
}

TEST_F(UploadTest, DownloadFailures) {
  fake.setResponder([](const Received& r) -> Answer {
    if (r.path == "/dl/partial") return {.status = 206, .body = "x"};
    if (r.path == "/dl/cut") return {.body = std::string(100000, 'x'), .cutShort = true};
    return {.status = 204};
  });
  auto r = upload({fake.url("/dl/partial"), fake.url("/dl/nocontent"), fake.url("/dl/cut"),
                   "http://127.0.0.1:1/x.png", "ftp://127.0.0.1/x.png"});
  Lines lines = sortedLines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0],
            "下载失败: Get \"ftp://127.0.0.1/x.png\": unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(lines[1], "下载失败: Get \"http://127.0.0.1:1/x.png\": connect: Connection refused");
  EXPECT_EQ(lines[2], "下载失败: HTTP 204");
  EXPECT_EQ(lines[3], "下载失败: HTTP 206");
  EXPECT_TRUE(lines[4].starts_with("写入文件失败: ")) << lines[4];
  EXPECT_EQ(temp.names(), Lines{}) << "a partial download must be removed";
  for (const auto& req : fake.requests()) EXPECT_NE(req.method, "POST");
}

TEST_F(UploadTest, ServiceAddressForms) {
  std::string file = dir.write("a.png", "A");
  auto viaPath = upload({file}, "http://" + fake.address() + "/api//");
  EXPECT_EQ(viaPath.out, "http://" + fake.address() + "/api/files/a.png\n");
  EXPECT_EQ(fake.requests().back().path, "/api/file-server");
  // A bare host and port means https; the plain-HTTP fake can't speak it.
  auto bare = upload({file}, fake.address());
  EXPECT_TRUE(
      bare.out.starts_with("请求失败: Post \"https://" + fake.address() + "/file-server\": "))
      << bare.out;
  // One that can't be taken stops the program before anything is sent.
  const std::size_t before = fake.requestCount();
  auto bad = upload({file}, "x://[bad");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("Error: invalid UPLOAD_IP \"x://[bad\"")) << bad.err;
  EXPECT_EQ(fake.requestCount(), before);
}

// An entry of the reply can't lead a printed address to another host.
TEST_F(UploadTest, EntriesStayOnTheServicesHost) {
  const std::string file = dir.write("a.png", "A");
  fake.setResponder([](const Received&) {
    return Answer{.body = R"({"code":0,"data":{"uploaded":)"
                          R"(["https://evil.example/phish","@evil.example/x","/files/a.png"]}})"};
  });
  const std::string root = "http://" + fake.address();
  EXPECT_EQ(upload({file}).out, root + "/https://evil.example/phish\n" + root +
                                    "/@evil.example/x\n" + root + "/files/a.png\n");
}

// Printed addresses are where the file is: on the host that answered after a
// redirect, and without the user name and password of the address.
TEST_F(UploadTest, AddressesComeFromTheHostThatStoredTheFile) {
  FakeService other;
  fake.setResponder([&](const Received& r) {
    if (r.path == "/file-server")
      return Answer{.status = 308, .location = other.url("/b/file-server")};
    return fake.defaultAnswer(r);
  });
  std::string file = dir.write("a.png", "A");
  auto moved = upload({file});
  EXPECT_EQ(moved.out, "http://" + other.address() + "/b/files/a.png\n");
  EXPECT_EQ(other.requests().back().path, "/b/file-server");

  fake.setResponder({});
  auto secret = upload({file}, "http://alice:s3cret@" + fake.address() + "/api");
  EXPECT_EQ(secret.out, "http://" + fake.address() + "/api/files/a.png\n");
  EXPECT_EQ(fake.requests().back().header("Authorization"), "Basic YWxpY2U6czNjcmV0");
}

TEST_F(UploadTest, HttpsServiceWithTrustedTestCA) {
  TempDir certs;
  TestCertificates tc = makeTestCertificates(certs.path);
  FakeService tls({.certFile = tc.certFile, .keyFile = tc.keyFile});
  std::string file = dir.write("a.png", "A");
  auto trusted = runProgram({file}, {{"UPLOAD_IP", tls.address()}, {"SSL_CERT_FILE", tc.caFile}});
  EXPECT_EQ(trusted.out, "https://" + tls.address() + "/files/a.png\n");
  auto untrusted = runProgram({file}, {{"UPLOAD_IP", tls.address()}, {"SSL_CERT_FILE", ""}});
  EXPECT_EQ(untrusted.out, "请求失败: Post \"https://" + tls.address() +
                               "/file-server\": " + std::string(kUntrustedCause) + "\n");
}

TEST_F(UploadTest, TwelveItemsNeverMoreThanFiveInFlight) {
  std::vector<std::string> files;
  for (int i = 0; i < 12; i++) files.push_back(dir.write("f" + std::to_string(i), "x"));
  Waves waves(12, 5);
  fake.setResponder([&](const Received& r) {
    waves.hold();
    return fake.defaultAnswer(r);
  });
  auto r = upload(files);
  EXPECT_EQ(splitLines(r.out).size(), 12u);
  EXPECT_EQ(fake.requestCount(), 12u);
  EXPECT_EQ(waves.shortfall(), "");
  EXPECT_EQ(fake.maxInFlight(), 5);
}

TEST(UploadConcurrency, BatchKeepsToOneConnectionPerWorker) {
  // Idle connections stay open on the service's side for the whole batch, so
  // every connection beyond five is one the client gave up.
  FakeService fake({.keepAliveSeconds = 120});
  fake.setResponder([&](const Received& r) {
    Answer a = fake.defaultAnswer(r);
    a.delay = 5ms;  // all five workers busy at once
    return a;
  });
  TempDir dir;
  for (int i = 0; i < 300; i++) dir.write("files/f" + std::to_string(i), "x");
  auto r = runProgram({dir.path + "/files"}, {{"UPLOAD_IP", "http://" + fake.address()}});
  EXPECT_EQ(splitLines(r.out).size(), 300u);
  EXPECT_EQ(fake.requestCount(), 300u);
  EXPECT_LE(fake.connections(), 5u);
}

TEST_F(UploadTest, InterruptDoesNotStopARunningBatch) {
  std::vector<std::string> files;
  for (int i = 0; i < 6; i++) files.push_back(dir.write("f" + std::to_string(i), "x"));
  // Replies wait until the interrupt was sent, so it lands in a running batch.
  std::atomic<bool> sent = false;
  fake.setResponder([&](const Received& r) {
    for (int i = 0; i < 6000 && !sent; i++) std::this_thread::sleep_for(10ms);
    return fake.defaultAnswer(r);
  });
  Process p = startProgram(files, {{"UPLOAD_IP", "http://" + fake.address()}});
  for (int i = 0; i < 6000 && fake.inFlight() == 0; i++) std::this_thread::sleep_for(10ms);
  ASSERT_GT(fake.inFlight(), 0);
  kill(p.pid, SIGINT);
  sent = true;
  auto r = waitProcess(p);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(splitLines(r.out).size(), 6u) << r.out;
}

// TERM and HUP end a run at once, as the shell expects (128 + the signal),
// and take the downloads in flight with them.
TEST_F(UploadTest, TermAndHupEndTheRunAndRemoveItsDownloads) {
  std::atomic<bool> posted = false, release = false;
  // Declared after the flags its hooks read, so it goes first.
  FakeService service;
  service.serve("/dl/pic.png", "PNG");
  service.setBeforeBody([&](const Received& r) {
    if (r.method == "POST") posted = true;
  });
  // The service holds the upload's reply until the test ends.
  service.setResponder([&](const Received& r) {
    for (int i = 0; i < 6000 && r.method == "POST" && !release; i++)
      std::this_thread::sleep_for(10ms);
    return service.defaultAnswer(r);
  });
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } releaseAtEnd{release};

  for (int sig : {SIGTERM, SIGHUP}) {
    posted = false;
    Process p = startProgram({service.url("/dl/pic.png")},
                             {{"UPLOAD_IP", "http://" + service.address()}, {"TMPDIR", temp.path}});
    for (int i = 0; i < 3000 && !posted; i++) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(posted);
    ASSERT_EQ(temp.names().size(), 1u);  // the download, being uploaded
    kill(p.pid, sig);
    auto r = waitProcess(p);
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(temp.names(), Lines{});
  }
}

}  // namespace
}  // namespace ravlo::test
