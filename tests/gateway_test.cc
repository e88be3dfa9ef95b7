// A gateway before the service that answers for it (the service down,
// a rate limit, a wrong route): every command says so in one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/raw_server.h"
#include "tests/server_http.h"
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

// A gateway's 200 that holds no result: a deletion is done only with a code
// of 0, a listing shown only when the reply holds one, in every command and
// output mode.
TEST(GatewayTest, RepliesThatConfirmNothing) {
  const std::string noCode = "删除失败: 回复中没有结果代码";
  const std::string noListing = "获取列表失败: 回复中没有文件列表";
  const struct {
    std::string body;
    bool deleted;  // listed never
  } cases[] = {
      {"{}", false},
      {"null", false},
      {R"({"data":null})", false},
      {R"({"code":0})", true},
      {R"({"code":0,"data":{}})", true},
  };
  FakeService fake;
  const EnvList env{{"UPLOAD_IP", "http://" + fake.address()}};
  EnvList json = env, strict = env;
  json.push_back({"RAVLO_OUTPUT", "json"});
  strict.push_back({"RAVLO_STRICT", "1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.setResponder([&](const Received&) { return Answer{.body = c.body}; });
    ProcessResult r = runProgram({"delete", "a.txt"}, strict);
    EXPECT_EQ(r.out, (c.deleted ? "a.txt" : noCode) + "\n");
    EXPECT_EQ(r.status, c.deleted ? 0 : 2);
    r = runProgram({"delete", "a.txt"}, json);
    EXPECT_TRUE(r.out.starts_with(c.deleted ? R"({"item":"a.txt","ok":true,"attempts":1})"
                                            : R"({"item":"a.txt","ok":false,"error":")" + noCode +
                                                  R"(","kind":"reply","status":200,"attempts":1})"))
        << r.out;

    r = runProgram({"list"}, strict);
    EXPECT_EQ(r.out, noListing + "\n");
    EXPECT_EQ(r.status, 2);
    r = runProgram({"list"}, json);
    EXPECT_EQ(r.out, R"({"ok":false,"error":")" + noListing +
                         R"(","kind":"reply","status":200,"attempts":1})" + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(runProgram({"delete"}, env, "q\n").out, noListing + "\n");
    // Completion offers no names and says nothing on its standard output.
    EXPECT_EQ(runProgram({"__completeNoDesc", "delete", ""}, env).out, ":12\n");
  }
  // An empty store still lists as one.
  fake.setResponder([](const Received&) {
    return Answer{.body = R"({"code":0,"data":{"total":0,"files":[]}})"};
  });
  ProcessResult r = runProgram({"list"}, strict);
  EXPECT_EQ(r.out, "共 0 个文件，第 1/0 页:\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(runProgram({"delete"}, env).out, "暂无文件可删除\n");
}

// Whether something accepts connections on 127.0.0.1:PORT.
bool accepting(int port) {
  const int fd = server::connectRaw(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// A port on 127.0.0.1 that was free a moment ago.
int freePort() {
  RawServer probe([](RawConnection&) {}, 0, false);
  return probe.port();
}

// The same lines behind a real nginx: its own 502 page when the backend is
// down, and a JSON 503 of its own making. A 200 "{}" of its own for
// everything but uploads, which reach the reference service, deletes
// nothing there and lists nothing.
TEST(GatewayTest, BehindNginx) {
  const char* nginx = "/usr/sbin/nginx";
  ASSERT_TRUE(std::filesystem::exists(nginx)) << nginx << " is missing: run scripts/install-deps";
  TempDir storage;
  Process service = startProcess(RAVLO_SERVER_BINARY, {"ravlo-file-server", "--root", storage.path,
                                                       "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(waitForOutput(service, "\n", std::chrono::seconds(10))) << "service did not start";
  const std::string serviceURL =
      service.outText.substr(service.outText.find("http://"),
                             service.outText.find('\n') - service.outText.find("http://"));
  TempDir prefix;
  // A port taken but not listening refuses every connection: a backend
  // that is down.
  RawServer backend([](RawConnection&) {}, 0, false);
  const int backendPort = backend.port();
  std::optional<Process> server;
  int port = 0;
  // nginx binds its port itself: a port freed for it may be taken meanwhile,
  // so a start that fails is tried again with another.
  for (int tries = 0; tries < 5 && port == 0; ++tries) {
    const int candidate = freePort();
    std::ofstream(prefix.file("nginx.conf"))
        << "daemon off; master_process off; pid " << prefix.file("nginx.pid") << ";\n"
        << "error_log " << prefix.file("error.log") << ";\n"
        << "events {}\n"
        << "http {\n access_log off;\n"
        << " client_body_temp_path " << prefix.file("body") << ";\n"
        << " proxy_temp_path " << prefix.file("proxy") << ";\n"
        << " fastcgi_temp_path " << prefix.file("fastcgi") << ";\n"
        << " uwsgi_temp_path " << prefix.file("uwsgi") << ";\n"
        << " scgi_temp_path " << prefix.file("scgi") << ";\n"
        << " server {\n  listen 127.0.0.1:" << candidate << ";\n"
        << "  location /down/ { proxy_pass http://127.0.0.1:" << backendPort << "; }\n"
        << "  location /busy/ { default_type application/json;"
        << " return 503 '{\"message\":\"maintenance\"}'; }\n"
        << "  location /empty/ { default_type application/json;"
        << " if ($request_method != POST) { return 200 '{}'; }"
        << " proxy_pass " << serviceURL << "/; }\n"
        << " }\n}\n";
    server.reset();
    server.emplace(startProcess(nginx, {nginx, "-p", prefix.path, "-e", prefix.file("error.log"),
                                        "-c", prefix.file("nginx.conf")}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (accepting(candidate)) {
        port = candidate;
        break;
      }
      if (waitForOutput(*server, "\x01", std::chrono::milliseconds(50), true)) break;
      if (server->exited) break;
    }
  }
  ASSERT_NE(port, 0) << "nginx did not start";

  TempDir dir;
  const std::string file = dir.write("a.txt", "a");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const struct {
    std::string path, suffix;
  } cases[] = {
      {"/down", "502 Bad Gateway"},
      {"/busy", "503 Service Temporarily Unavailable: maintenance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const EnvList env{{"UPLOAD_IP", base + c.path}};
    const std::string url = base + c.path + "/file-server";
    EXPECT_EQ(runProgram({file}, env).out,
              "请求失败: Post \"" + url + "\": HTTP " + c.suffix + "\n");
    EXPECT_EQ(runProgram({"delete", "a.txt"}, env).out,
              "请求失败: Delete \"" + url + "?filename=a.txt\": HTTP " + c.suffix + "\n");
    EXPECT_EQ(runProgram({"list"}, env).out,
              "请求失败: Get \"" + url + "?page=1&page_size=45\": HTTP " + c.suffix + "\n");
  }

  EnvList env{{"UPLOAD_IP", base + "/empty"}, {"RAVLO_STRICT", "1"}};
  EXPECT_EQ(runProgram({file}, env).out, base + "/empty/files/a.txt\n");
  ProcessResult r = runProgram({"delete", "a.txt"}, env);
  EXPECT_EQ(r.out, "删除失败: 回复中没有结果代码\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(std::filesystem::exists(storage.file("a.txt")));
  r = runProgram({"list"}, env);
  EXPECT_EQ(r.out, "获取列表失败: 回复中没有文件列表\n");
  EXPECT_EQ(r.status, 2);
  env.push_back({"RAVLO_OUTPUT", "json"});
  r = runProgram({"delete", "a.txt"}, env);
  EXPECT_TRUE(
      r.out.starts_with(R"({"item":"a.txt","ok":false,"error":"删除失败: 回复中没有结果代码")"))
      << r.out;
  EXPECT_TRUE(std::filesystem::exists(storage.file("a.txt")));
}

}  // namespace
}  // namespace ravlo::test
