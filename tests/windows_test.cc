// The Windows program under Wine against the fake service on this host:
// exact output bytes, uploads from a walk with Chinese names, URL items
// through the Windows temporary folder, requests on the wire, Ctrl+C during
// a batch, the fitted table in a console, no status line in a pipe, a
// private CA from SSL_CERT_FILE, and the explorer notice. Runs only when
// RAVLO_WINDOWS_BUILD names the cross build's directory (scripts/test-windows
// sets it).
#include <gtest/gtest.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fake_service.h"
#include "tests/fake_tus.h"
#include "tests/pattern.h"
#include "tests/process.h"
#include "tests/raw_server.h"
#include "tests/support.h"
#include "tests/tmux.h"

namespace ravlo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string wineBinary() {
  for (const char* candidate : {"/usr/bin/wine64", "/usr/bin/wine", "/usr/lib/wine/wine64"}) {
    if (fs::exists(candidate)) return envOr("WINE", candidate);
  }
  return envOr("WINE", "");
}

// The Windows name of a path of this host: Wine's drive Z: is the root.
std::string windowsPath(const fs::path& path) {
  std::string p = "Z:" + path.string();
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// Threads that start and end on this machine, as the kernel's process
// connector reports them (it takes root). Wine runs a console event that
// reaches a program on a thread it starts for it in that program's process,
// and the thread ends once the program's handler has taken the event.
class ThreadEvents {
 public:
  ThreadEvents() {
    fd_ = socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    // Room for the reports of a busy machine while the test looks away.
    const int buffer = 8 << 20;
    constexpr std::size_t kBody = sizeof(cn_msg) + sizeof(proc_cn_mcast_op);
    alignas(nlmsghdr) char request[NLMSG_SPACE(kBody)] = {};
    auto* head = reinterpret_cast<nlmsghdr*>(request);
    head->nlmsg_len = NLMSG_LENGTH(kBody);
    head->nlmsg_type = NLMSG_DONE;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(head));
    message->id = {CN_IDX_PROC, CN_VAL_PROC};
    message->len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(message->data, &op, sizeof op);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0 ||
        send(fd_, request, head->nlmsg_len, 0) != static_cast<ssize_t>(head->nlmsg_len)) {
      error = std::string("the process connector refused: ") + std::strerror(errno);
    }
  }
  ~ThreadEvents() {
    if (fd_ >= 0) close(fd_);
  }
  ThreadEvents(const ThreadEvents&) = delete;
  ThreadEvents& operator=(const ThreadEvents&) = delete;

  // Waits until a thread of process PID that started after the
  // subscription has ended: true then; false when PID ends first, the
  // reports were lost, or LIMIT passes.
  bool threadCameAndWent(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::set<pid_t> started;
    alignas(nlmsghdr) char buf[1 << 16];
    for (;;) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{fd_, POLLIN, 0};
      if (wait.count() <= 0 || poll(&readable, 1, static_cast<int>(wait.count())) <= 0) {
        return false;
      }
      const ssize_t got = recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) return false;  // ENOBUFS: reports were dropped
      for (std::size_t at = 0; at + sizeof(nlmsghdr) <= static_cast<std::size_t>(got);) {
        const auto* head = reinterpret_cast<const nlmsghdr*>(buf + at);
        if (head->nlmsg_len < sizeof(nlmsghdr) || at + head->nlmsg_len > std::size_t(got)) break;
        const auto* message = reinterpret_cast<const cn_msg*>(buf + at + NLMSG_HDRLEN);
        const auto* event = reinterpret_cast<const proc_event*>(message->data);
        const auto what = static_cast<std::uint32_t>(event->what);
        if (what == kForked && event->event_data.fork.child_tgid == pid) {
          started.insert(event->event_data.fork.child_pid);
        } else if (what == kExited && event->event_data.exit.process_tgid == pid) {
          const pid_t thread = event->event_data.exit.process_pid;
          if (thread == pid) return false;
          if (started.contains(thread)) return true;
        }
        at += NLMSG_ALIGN(head->nlmsg_len);
      }
    }
  }

  std::string error;  // why no reports come, or ""

 private:
  // The kinds of report looked for (PROC_EVENT_FORK and PROC_EVENT_EXIT,
  // whose scope differs between kernel header versions).
  static constexpr std::uint32_t kForked = 0x1, kExited = 0x80000000;

  int fd_ = -1;
};

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    build = envOr("RAVLO_WINDOWS_BUILD", "");
    wine = wineBinary();
    if (build.empty() || wine.empty() || !fs::exists(build + "/ravlo-upload.exe")) {
      GTEST_SKIP() << "set RAVLO_WINDOWS_BUILD to the cross build (scripts/test-windows)";
    }
  }

  // Runs a program of the cross build under Wine with the fake service as
  // the file service.
  ProcessResult runExe(const std::string& exe, std::vector<std::string> args, EnvList env = {}) {
    args.insert(args.begin(), {wine, build + "/" + exe});
    env.push_back({"UPLOAD_IP", fake.url("")});
    return runProcess(wine, args, env);
  }
  ProcessResult run(std::vector<std::string> args, EnvList env = {}) {
    return runExe("ravlo-upload.exe", std::move(args), std::move(env));
  }

  // The Windows temporary folder of the Wine prefix, as a path of this host.
  std::vector<std::string> leftTempFiles() {
    std::vector<std::string> left;
    const fs::path prefix = envOr("WINEPREFIX", envOr("HOME", "/root") + "/.wine");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(prefix / "drive_c" / "users", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("ravlo-upload-")) left.push_back(it->path().string());
    }
    return left;
  }

  std::string build, wine;
  TempDir scratch;
  const std::string dir = scratch.path;
  FakeService fake;
};

// Help texts, a parser error, the listing table and a delete line leave the
// Windows program byte for byte as they leave the native one: UTF-8, LF line
// ends, control characters from the service escaped alike.
TEST_F(WindowsTest, RedirectedOutputMatchesTheNativeProgram) {
  fake.setResponder([](const Received& r) {
    if (r.method == "DELETE")
      return Answer{.body = R"({"code":1,"message":"a\r\nb\u001b]0;T\u0007\u202e"})"};
    if (r.method != "GET") return Answer{.status = 404};
    return Answer{
        .body =
            R"({"code":0,"data":{"total":4,"page":1,"page_size":45,"files":[)"
            R"({"name":"rlo\u202etxt\u001b[2J.exe","size":"1 B","mod_time":"2024-05-06 12:34:56"},)"
            R"({"name":"报告.pdf","size":"1.2 MB","mod_time":"2024-05-06 12:34:56"},)"
            R"({"name":"a very long file name that is cut somewhere.txt","size":"12 B","mod_time":"2024-05-07 08:00:00"},)"
            R"({"name":"写真…ｶﾀｶﾅ.png","size":"300 KB","mod_time":"2024-05-08 09:15:30"}]}})"};
  });
  const std::vector<std::vector<std::string>> commands = {
      {"--help"}, {"help", "delete"}, {"list", "-h"}, {"--bogus"}, {"list"}, {"delete", "x"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    const EnvList env = {{"UPLOAD_IP", fake.url("")}, {"RAVLO_EAST_ASIAN", "0"}};
    const ProcessResult native = runProcess(
        RAVLO_BINARY,
        [&] {
          std::vector<std::string> argv = {"ravlo-upload"};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
        }(),
        env);
    const ProcessResult windows = run(args, env);
    EXPECT_EQ(windows.status, native.status);
    EXPECT_EQ(windows.out, native.out);
    EXPECT_EQ(windows.err, native.err);
    EXPECT_FALSE(native.out.empty() && native.err.empty());
    if (args.front() == "list" && args.size() == 1) {
      EXPECT_NE(native.out.find("rlo\\u202etxt\\x1b[2J.exe"), std::string::npos);
    }
    if (args.front() == "delete") {
      EXPECT_EQ(native.out, "a\\r\\nb\\x1b]0;T\\x07\\u202e\n");
    }
  }
  EXPECT_NE(fake.requests().back().header("User-Agent").find("ravlo-upload/"), std::string::npos);
}

// A directory walk with Chinese names: the names sent, the exact body and
// the head of each request; DELETE goes without a body.
TEST_F(WindowsTest, UploadsAWalkedTreeAndDeletes) {
  scratch.write("照片/猫.jpg", "cat");
  scratch.write("照片/子 目录/狗 1.png", "");
  scratch.write("a.txt", "aaaa");
  const std::string base = fake.url("");

  ProcessResult r =
      run({windowsPath(fs::path(dir) / "照片"), windowsPath(fs::path(dir) / "a.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{base + "/files/a.txt", base + "/files/狗 1.png",
                                             base + "/files/猫.jpg"}));

  std::vector<std::string> names;
  for (const auto& q : fake.requests()) {
    SCOPED_TRACE(q.uploadName());
    names.push_back(q.uploadName());
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/file-server");
    EXPECT_EQ(q.header("Content-Length"), std::to_string(q.bodySize));
    EXPECT_TRUE(q.bodyComplete);
    EXPECT_FALSE(q.hasHeader("Expect"));
    EXPECT_FALSE(q.hasHeader("Transfer-Encoding"));
    EXPECT_EQ(q.header("Content-Type").size(), 90u);
    EXPECT_NE(q.body.find("\r\nContent-Type: application/octet-stream\r\n\r\n"), std::string::npos);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "狗 1.png", "猫.jpg"}));

  r = run({"delete", "猫.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  const Received del = fake.requests().back();
  EXPECT_EQ(del.method, "DELETE");
  EXPECT_EQ(del.query, "filename=%E7%8C%AB.jpg");
  EXPECT_EQ(del.bodySize, 0u);
  EXPECT_FALSE(del.hasHeader("Transfer-Encoding"));
}

// URL items are fetched into the Windows temporary folder, uploaded under
// the temporary name and removed; redirects and gzip replies are handled;
// characters that Windows refuses in names become "_"; bodies cut short
// fail the item.
TEST_F(WindowsTest, UrlItemsGoThroughTheTemporaryFolder) {
  fake.setResponder([&](const Received& r) {
    const bool gzip = r.header("Accept-Encoding") == "gzip";
    if (r.method == "POST") {
      Answer stored = fake.defaultAnswer(r);
      stored.gzip = gzip;
      return stored;
    }
    if (r.path == "/dl/pic.png") return Answer{.body = "picture", .gzip = gzip};
    if (r.path == "/moved") return Answer{.status = 302, .location = "/dl/pic.png"};
    if (r.path == "/dl/a*b.png" || r.path == "/dl/q.png") return Answer{.body = "x"};
    if (r.path == "/dl/cut.bin") return Answer{.body = std::string(1 << 20, 'c'), .cutShort = true};
    return Answer{.status = 404, .body = "no"};
  });
  // Named after the URL's last element, also when it was redirected.
  const std::string fileName = "ravlo-upload-[0-9]+-(pic\\.png|moved|a_b\\.png|q\\.png_w=1)";
  ProcessResult r =
      run({fake.url("/dl/pic.png"), fake.url("/moved"), fake.url("/gone.png"),
           fake.url("/dl/a*b.png"), fake.url("/dl/q.png?w=1"), fake.url("/dl/cut.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = r.out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
  EXPECT_NE(out.find("下载失败: HTTP 404\n"), std::string::npos) << out;
  EXPECT_NE(out.find("写入文件失败: "), std::string::npos) << out;
  EXPECT_EQ(Pattern(fake.url("") + "/files/" + fileName + "\n").count(out), 4u) << out;

  int uploads = 0;
  for (const auto& q : fake.requests()) {
    EXPECT_EQ(q.header("Accept-Encoding"), "gzip") << q.target;
    if (q.method != "POST") continue;
    ++uploads;
    EXPECT_TRUE(Pattern(fileName).matches(q.uploadName())) << q.uploadName();
    const bool isPicture = q.uploadName().ends_with("pic.png") || q.uploadName().ends_with("moved");
    EXPECT_NE(q.body.find(isPicture ? "\r\n\r\npicture\r\n" : "\r\n\r\nx\r\n"), std::string::npos)
        << q.body;
  }
  EXPECT_EQ(uploads, 4);
  EXPECT_EQ(leftTempFiles(), std::vector<std::string>{});
}

// The idle limit under WinHTTP: a download that stalls before its reply or
// in its body, an upload the service never reads and a listing that gets
// no reply all fail with the limit named; a download that trickles a byte
// every 150 ms goes through.
TEST_F(WindowsTest, StalledExchangesFailAfterTheIdleLimit) {
  RawServer server([](RawConnection& c) {
    RawRequest r;
    if (!c.readHead(r)) return;
    if (r.target == "/dl/head") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst bytes");
    } else if (r.target == "/dl/slow.txt") {
      if (!c.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 16\r\n\r\n")) {
        return;
      }
      for (char b : std::string("sixteen bytes...")) {
        if (!c.sleep(150ms) || !c.send(std::string(1, b))) return;
      }
      return;
    } else if (r.method == "POST" && r.contentLength < (1 << 20)) {
      const std::string body = R"({"code":0,"data":{"uploaded":["/files/stored"]}})";
      if (c.readBody(r.contentLength)) {
        c.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
      }
      return;
    }
    c.hold();
  });
  const std::string big = scratch.write("big.bin", std::string(16 << 20, 'b'));
  const EnvList env = {{"UPLOAD_IP", server.url("")}, {"RAVLO_IDLE_TIMEOUT", "2"}};
  ProcessResult r =
      runProcess(wine,
                 {wine, build + "/ravlo-upload.exe", server.url("/dl/never"),
                  server.url("/dl/head"), server.url("/dl/slow.txt"), windowsPath(fs::path(big))},
                 env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sortedLines(r.out),
            (std::vector<std::string>{
                server.url("/files/stored"),
                "下载失败: Get \"" + server.url("/dl/never") + "\": idle for 2 s",
                "写入文件失败: idle for 2 s",
                "请求失败: Post \"" + server.url("/file-server") + "\": idle for 2 s",
            }))
      << r.out;
  r = runProcess(wine, {wine, build + "/ravlo-upload.exe", "list"}, env);
  EXPECT_EQ(r.out, "请求失败: Get \"" + server.url("/file-server?page=1&page_size=45") +
                       "\": idle for 2 s\n");
  EXPECT_EQ(leftTempFiles(), std::vector<std::string>{});
}

// Retries under WinHTTP: an upload answered "503, try again at once" is sent
// again and stored; a download cut halfway is continued with a range.
TEST_F(WindowsTest, RetriesAndResumedDownloads) {
  std::atomic<int> tries{0};
  fake.setResponder([&](const Received& r) {
    if (r.uploadName() == "a.txt" && tries++ == 0) {
      return Answer{.status = 503, .body = "busy", .headers = {{"Retry-After", "0"}}};
    }
    return fake.defaultAnswer(r);
  });
  std::string content;
  for (int i = 0; content.size() < (1 << 20); i++) content += std::to_string(i) + ",";
  CutDownload download;
  download.content = content;
  download.validators = "Accept-Ranges: bytes\r\nETag: \"w1\"\r\n";
  RawServer server([&](RawConnection& c) { download.serve(c); });

  const std::string local = scratch.write("a.txt", "hello");
  ProcessResult r =
      run({windowsPath(fs::path(local)), server.url("/big.txt")}, {{"RAVLO_RETRIES", "2"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sortedLines(r.out).size(), 2u) << r.out;
  EXPECT_EQ(r.out.find("失败"), std::string::npos) << r.out;
  ASSERT_EQ(download.requests.size(), 2u);
  EXPECT_EQ(download.requests[1].header("Range"),
            "bytes=" + std::to_string(content.size() / 2) + "-");
  EXPECT_EQ(download.requests[1].header("If-Range"), "\"w1\"");
  std::size_t fetched = 0;
  for (const auto& q : fake.requests()) {
    if (q.method != "POST" || !q.uploadName().ends_with("big.txt")) continue;
    EXPECT_NE(q.body.find("\r\n\r\n" + content + "\r\n"), std::string::npos);
    ++fetched;
  }
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(tries.load(), 2);  // the 503, then stored
  EXPECT_EQ(leftTempFiles(), std::vector<std::string>{});
}

// A resumable upload cut at half and left by its run: the next run
// continues it from the record in %LOCALAPPDATA% (which Wine sets to its
// prefix's own), and the file's digest, hashed by the system's CNG, matches
// the service's.
TEST_F(WindowsTest, ResumedUploadAcrossRuns) {
  const fs::path prefix = envOr("WINEPREFIX", envOr("HOME", "/root") + "/.wine");
  auto records = [&] {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(prefix / "drive_c" / "users", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().parent_path().filename() == "ravlo-upload") {
        found.push_back(it->path().filename().string());
      }
    }
    return found;
  };
  ASSERT_EQ(records(), std::vector<std::string>{});
  FakeTus tus(fake);
  std::string content;
  for (std::int64_t i = 0; content.size() < (1 << 20); i++)
    content += std::to_string(i * 7919) + ";";
  const std::string local = scratch.write("大文件.bin", content);
  tus.cuts = {content.size() / 2};
  const EnvList env = {{"RAVLO_RESUMABLE_MIN", "1024"}, {"RAVLO_OUTPUT", "json"}};
  EnvList once = env;
  once.push_back({"RAVLO_RETRIES", "0"});
  ProcessResult first = run({windowsPath(fs::path(local))}, once);
  EXPECT_NE(first.out.find(R"("ok":false)"), std::string::npos) << first.out;
  EXPECT_EQ(records().size(), 1u) << first.err;

  ProcessResult second = run({windowsPath(fs::path(local))}, env);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find(R"("resumed":)" + std::to_string(content.size() / 2)),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find(R"("sha256":")"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("/files/%E5%A4%A7%E6%96%87%E4%BB%B6.bin"), std::string::npos);
  const auto uploads = tus.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads.begin()->second.data, content);
  EXPECT_EQ(records(), std::vector<std::string>{});
}

// A proxy password never shows in the Windows program's texts either; a
// proxy that can't be used stops the program before anything is sent.
// (Wine's WinHTTP ignores a proxy set on a request, so a proxy that can't
// be reached is tested on the native build only.)
TEST_F(WindowsTest, ProxyPasswordsAreHidden) {
  const std::string target = fake.url("/dl/a.txt");
  const ProcessResult r = run({target}, {{"HTTP_PROXY", "ftp://user:s3cret@h:1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: invalid HTTP_PROXY \"ftp://user:***@h:1\": accepts a proxy address such as "
            "http://host:port\n");
  EXPECT_EQ(fake.requestCount(), 0u);
}

// Settings that would put bytes of their own into a request stop the
// Windows program too, and a reply that confirms nothing is no success.
TEST_F(WindowsTest, SettingsAndRepliesThatConfirmNothing) {
  ProcessResult r = run({"list"}, {{"RAVLO_TOKEN", "abc\rX-Injected: 1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: invalid RAVLO_TOKEN: accepts visible ASCII characters only (the token is "
            "not shown)\n");
  EXPECT_EQ(fake.requestCount(), 0u);
  fake.setResponder([](const Received&) { return Answer{.body = "{}"}; });
  r = run({"delete", "a.txt"}, {{"RAVLO_STRICT", "1"}});
  EXPECT_EQ(r.out, "删除失败: 回复中没有结果代码\n");
  EXPECT_EQ(r.status, 2);
  r = run({"list"}, {{"RAVLO_OUTPUT", "json"}});
  EXPECT_EQ(r.out,
            R"({"ok":false,"error":"获取列表失败: 回复中没有文件列表","kind":"reply","status":200,)"
            R"("attempts":1})"
            "\n");
  r = run({"--bogus"}, {{"RAVLO_OUTPUT", "json"}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

// A tree deeper than 300 characters is walked and uploaded, and a long
// path given directly is uploaded too; printed paths stay as given.
TEST_F(WindowsTest, LongPathsAreWalkedAndUploaded) {
  std::string deep = "tree";
  for (int i = 0; i < 7; ++i) deep += "/" + std::string(45, static_cast<char>('a' + i));
  const std::string file = scratch.write(deep + "/深.txt", "deep");
  ASSERT_GT(windowsPath(fs::path(file)).size(), 300u);

  const ProcessResult r = run({windowsPath(fs::path(dir) / "tree"), windowsPath(fs::path(file))});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string stored = fake.url("") + "/files/深.txt\n";
  EXPECT_EQ(r.out, stored + stored);
  for (const auto& q : fake.requests()) {
    EXPECT_EQ(q.uploadName(), "深.txt");
    EXPECT_NE(q.body.find("\r\n\r\ndeep\r\n"), std::string::npos);
  }
  EXPECT_EQ(fake.requestCount(), 2u);
}

// Ctrl+C while an upload waits for its reply. Wine turns SIGINT into the
// console's CTRL_C_EVENT (a program without a handler for it ends at once);
// the reply is held until the event has been run in the program, and the
// batch then finishes normally.
TEST_F(WindowsTest, CtrlCDoesNotEndABatch) {
  scratch.write("a.txt", "a");
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false, released = false;
  fake.setResponder([&](const Received& r) {
    std::unique_lock lock(mutex);
    arrived = true;
    changed.notify_all();
    changed.wait_for(lock, 120s, [&] { return released; });
    return fake.defaultAnswer(r);
  });
  auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  struct ReleaseOnExit {
    std::function<void()> release;
    ~ReleaseOnExit() { release(); }
  } releaseOnExit{release};
  Process p =
      startProcess(wine, {wine, build + "/ravlo-upload.exe", windowsPath(fs::path(dir) / "a.txt")},
                   {{"UPLOAD_IP", fake.url("")}});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return arrived; }))
        << "the upload did not reach the service within 60 s";
  }
  ThreadEvents threads;
  ASSERT_EQ(threads.error, "");
  ASSERT_EQ(kill(p.pid, SIGINT), 0);
  const bool ran = threads.threadCameAndWent(p.pid, 60s);
  release();
  EXPECT_TRUE(ran) << "the program ended, or no thread of it ran the event within 60 s";
  const ProcessResult r = waitProcess(p);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fake.url("") + "/files/a.txt\n");
}

// RAVLO_TABLE=fit in Wine's console, run in terminals of 120 and 80
// columns: the console reports the terminal's width, and the table the
// Windows program lays out for it stands on the screen as the native
// program's does. Names are ASCII: Wine's console counts a wide character
// as one cell, so Chinese names wrap there whatever the program does.
TEST_F(WindowsTest, FittedTableInTheConsole) {
  FakeListing listing{numberedFiles(9)};
  listing.files[1].Name = "report.docx";
  listing.files[7].Name = "a very long file name that is cut somewhere.txt";  // cut at 30 cells
  fake.setResponder([&](const Received& r) { return listing.answer(r); });
  const struct {
    int width;
    std::size_t columns;
  } cases[] = {{120, 2}, {80, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<std::vector<std::string>> tables;
    for (const std::string& program :
         {std::string(RAVLO_BINARY), wine + " " + build + "/ravlo-upload.exe"}) {
      Terminal term("env RAVLO_TABLE=fit RAVLO_EAST_ASIAN=0 UPLOAD_IP=" + fake.url("") + " " +
                        program + " list; echo 完成; sleep 60",
                    c.width);
      ASSERT_TRUE(term.waitFor("完成")) << program << "\n" << term.screen();
      const auto found = tablesAmong(shownLines(term.screen()));
      ASSERT_EQ(found.size(), 1u) << program << "\n" << term.screen();
      tables.push_back(found[0]);
    }
    expectFittedTable(tables[0], 9, c.columns, c.width);
    EXPECT_EQ(tables[1], tables[0]);
  }
}

// In a pipe there is no status line: standard error stays empty and
// standard output is the same, byte for byte, with it turned off.
TEST_F(WindowsTest, PipedUploadWritesTheSameBytesWithProgressOff) {
  fake.setResponder([](const Received&) {
    return Answer{.body = R"({"code":0,"data":{"uploaded":["/files/一","/files/二"]}})"};
  });
  scratch.write("a.bin", std::string(3 << 20, 'a'));
  for (const char* progress : {"", "0"}) {
    SCOPED_TRACE(progress);
    const ProcessResult r =
        run({windowsPath(fs::path(dir) / "a.bin")}, {{"RAVLO_PROGRESS", progress}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, fake.url("") + "/files/一\n" + fake.url("") + "/files/二\n");
  }
}

// A service whose certificate was issued by a private CA is trusted once
// SSL_CERT_FILE names that CA, and refused without it or with another CA;
// a refused service never gets the token.
TEST_F(WindowsTest, PrivateCAFromSslCertFile) {
  TempDir ownDir, otherDir;
  const TestCertificates own = makeTestCertificates(ownDir.path, true);
  const TestCertificates other = makeTestCertificates(otherDir.path, true);
  ASSERT_FALSE(own.caFile.empty() || other.caFile.empty());
  // Kept connections stay open, so no verdict hangs on when the service
  // drops one.
  FakeService tls({.certFile = own.certFile, .keyFile = own.keyFile, .keepAliveSeconds = 120});
  const std::string file = scratch.write("a.txt", "a");
  const std::string refused = "请求失败: Post \"" + tls.url("/file-server") +
                              "\": tls: certificate verification or handshake failed\n";
  const struct {
    std::string certFile, out;
  } cases[] = {
      {"", refused},
      {windowsPath(fs::path(other.caFile)), refused},
      {windowsPath(fs::path(own.caFile)), tls.url("/files/a.txt") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certFile);
    const std::size_t before = tls.requestCount();
    const ProcessResult r = runProcess(
        wine, {wine, build + "/ravlo-upload.exe", windowsPath(fs::path(file))},
        {{"UPLOAD_IP", tls.address()}, {"RAVLO_TOKEN", "t0ken"}, {"SSL_CERT_FILE", c.certFile}});
    EXPECT_EQ(r.out, c.out) << r.err;
    const bool stored = c.out != refused;
    std::vector<std::string> withToken;
    const auto requests = tls.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      if (requests[i].hasHeader("Authorization")) withToken.push_back(requests[i].method);
    }
    EXPECT_EQ(withToken, stored ? std::vector<std::string>{"POST"} : std::vector<std::string>{});
  }
}

// Started by a process whose executable is explorer.exe, the program shows
// the notice on standard error and ends with status 1, whatever the
// arguments.
TEST_F(WindowsTest, ExplorerParentGetsTheNotice) {
  const ProcessResult r = runExe("explorer.exe", {build + "/ravlo-upload.exe", "--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  EXPECT_EQ(fake.requestCount(), 0u);
}

}  // namespace
}  // namespace ravlo::test
