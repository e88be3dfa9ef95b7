// The server program as scripts run it: the address line, settings errors and
// a busy port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "server/listener.h"
#include "tests/server_http.h"
#include "tests/storage_backends.h"
#include "tests/temp_dir.h"

// POSIX leaves the declaration of this variable to the program; the spawned server gets the test's
// environment through it.
extern char** environ;

namespace ravlo::server {
namespace {

// A started server process with pipes from its standard output and error.
struct Process {
  // With a wrapper this is the wrapper's process, not the server's.
  pid_t pid = -1;
  // The read ends of the pipes, open until finish closes them.
  int out = -1;
  int err = -1;
};

// The server with ARGS, run by the program and arguments of WRAPPER when given.
Process spawn(std::vector<std::string> args, const std::vector<std::string>& wrapper = {}) {
  args.insert(args.begin(), RAVLO_SERVER_BINARY);
  // Inserted second, so the wrapper ends up in front: wrapper, its arguments, the server binary,
  // the server's arguments.
  args.insert(args.begin(), wrapper.begin(), wrapper.end());
  std::vector<char*> argv;
  // These pointers point into the strings of args, which must not change or move until the spawn
  // is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  // Close-on-exec keeps the pipe's original descriptors out of the child. The copies that dup2
  // makes as 1 and 2 lack that flag, so they stay open there.
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  Process p;
  // posix_spawn doesn't search PATH, so the first argument has to be a path to the program.
  EXPECT_EQ(posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends: while one is open, reading a pipe never comes to an
  // end, and readAll would hang after the child has exited.
  close(out[1]);
  close(err[1]);
  p.out = out[0];
  p.err = err[0];
  return p;
}

// Reads FD up to a line feed (or the end), without the line feed.
std::string readLine(int fd) {
  // Reading byte by byte takes nothing beyond the line feed, so a later readLine or readAll on the
  // same pipe continues exactly at the next line. An empty result means an empty line or the end
  // of the output.
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Waits for the process to end; returns its exit status and its output.
struct Finished {
  int status = -1;
  std::string out, err;
};

// Blocks until the process closes its output and ends, so a running server must be signalled
// first; one that fails at startup ends by itself. The result holds just the output that earlier
// readLine calls left in the pipes. P's descriptors are closed here and can't be used afterwards.
Finished finish(Process p) {
  Finished f;
  f.out = readAll(p.out);
  f.err = readAll(p.err);
  close(p.out);
  close(p.err);
  int status = 0;
  waitpid(p.pid, &status, 0);
  // A process ended by a signal has no exit status and yields -1, which tells it apart from a
  // server that shut down and returned 0.
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

TEST(ServerProgramTest, PrintsItsAddressAndServes) {
  test::TempDir dir;
  // Port 0 lets parallel test runs each get a free port; the real one is known from the printed
  // line.
  Process p = spawn({"--root", dir.file("store"), "--listen", "127.0.0.1:0"});
  std::string line = readLine(p.out);
  const std::string_view prefix = "listening on http://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  int port = std::stoi(line.substr(prefix.size()));
  // stoi stops at the first character that isn't a digit. Building the line again from the number
  // proves that nothing follows the port.
  ASSERT_EQ(line, std::string(prefix) + std::to_string(port));

  auto res =
      httpRequest("GET", line.substr(line.find("http")) + "/file-server?page=1&page_size=45");
  EXPECT_EQ(res.body,
            R"({"code":0,"message":"","data":{"total":0,"page":1,"page_size":45,"files":[]}})");

  // One access-log line per request, written once the reply is out.
  std::string log = readLine(p.err);
  // Query values are logged as "…" while their names stay. 77 is the length in bytes of the JSON
  // body compared above.
  EXPECT_TRUE(log.starts_with(R"(GET "/file-server?page=…&page_size=…" 200 77 )")) << log;
  EXPECT_TRUE(log.ends_with("ms")) << log;
  kill(p.pid, SIGTERM);
  finish(p);
}

TEST(ServerProgramTest, BusyPortFailsWithAClearMessage) {
  test::TempDir dir;
  // The test itself listens on a free port and keeps it until the end, so the server is certain to
  // find it taken.
  auto holder = openListener("127.0.0.1", 0);
  ASSERT_TRUE(holder) << holder.error();
  int port = holder->port;
  std::string address = "127.0.0.1:" + std::to_string(port);
  Finished f = finish(spawn({"--root", dir.file("store"), "--listen", address}));
  // Status 1 is a failed start, while wrong flags give 2. The address line is printed after a
  // successful start, hence the empty standard output.
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.err, "ravlo-file-server: cannot listen on " + address + ": Address already in use\n");
  close(holder->fd);
}

TEST(ServerProgramTest, SettingsErrorsAndHelp) {
  test::TempDir dir;
  // A flag error: the flag and the problem, then where to read on, and nothing else.
  const std::string more = "Try 'ravlo-file-server --help' for the flags.\n";
  const struct {
    std::vector<std::string> args;
    std::string line;
  } errors[] = {
      {{"--listen", "nowhere"}, "--listen nowhere: want HOST:PORT"},
      {{"--port", "1"}, "unknown argument: \"--port\""},
      {{"--root"}, "--root: missing value"},
      {{"--s3-bucket", "files"}, "--s3-bucket: needs --database"},
  };
  // None of these servers needs a signal: the settings are refused before anything starts, and
  // finish just collects the output.
  for (const auto& e : errors) {
    Finished bad = finish(spawn(e.args));
    EXPECT_EQ(bad.status, 2) << e.line;
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "ravlo-file-server: " + e.line + "\n" + more);
  }

  Finished version = finish(spawn({"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ravlo-file-server " RAVLO_VERSION "\n");

  // An empty token file is refused for what it is, not for a stale error.
  dir.write("empty-tokens", "");
  Finished empty = finish(spawn({"--root", dir.file("store"), "--listen", "127.0.0.1:0",
                                 "--token-file", dir.file("empty-tokens")}));
  // The flags are well formed here, so the settings parse and the failure comes from starting the
  // service: status 1, without the hint about --help.
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "ravlo-file-server: read token file " + dir.file("empty-tokens") +
                           ": no token in it\n");

  // A regular file stands where the storage folder should be.
  dir.write("file", "x");
  Finished root = finish(spawn({"--root", dir.file("file"), "--listen", "127.0.0.1:0"}));
  EXPECT_EQ(root.status, 1);
  EXPECT_TRUE(root.err.starts_with("ravlo-file-server: cannot prepare storage: ")) << root.err;

  Finished help = finish(spawn({"--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: ravlo-file-server [flags]\n")) << help.out;
  for (const char* flag :
       {"--root", "--listen", "--cert", "--key", "--max-size", "--base", "--database",
        "--s3-endpoint", "--s3-bucket", "--s3-region", "--s3-credentials"}) {
    EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
  }
}

// The address from the first line of a started server.
std::string serverUrl(Process& p) {
  // Takes the first line of output, so it works once for each process. It also waits for the
  // start: the server prints the address when it is already listening, and requests can follow at
  // once.
  std::string line = readLine(p.out);
  EXPECT_TRUE(line.starts_with("listening on ")) << line;
  return line.substr(line.find("http"));
}

// A form with one file of content "data", its delimiter made from the boundary "b", which the
// request's Content-Type must name too. NAME goes in unescaped, so it must hold no quote or line
// break.
std::string oneFileForm(const std::string& name) {
  return "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
         "\"\r\n\r\ndata\r\n--b--\r\n";
}

TEST(ServerProgramTest, EveryRepliedNameOutlivesAKill) {
  test::TempDir dir;
  Process p = spawn({"--root", dir.file("store"), "--listen", "127.0.0.1:0"});
  std::string url = serverUrl(p) + "/file-server";
  std::vector<std::string> replied;
  for (int i = 0; i < 20; i++) {
    auto res =
        httpPost(url, oneFileForm("f" + std::to_string(i)), "multipart/form-data; boundary=b");
    ASSERT_EQ(res.status, 200) << res.error;
    replied.push_back("f" + std::to_string(i));
  }
  // SIGKILL can't be caught, so no shutdown code gets to finish or move files. What is found
  // afterwards was in place when the reply came. Data still in the system's cache survives this,
  // though, which is why the sync itself is checked from a trace in RepliesWaitForTheFolderSync.
  kill(p.pid, SIGKILL);
  finish(p);
  for (const auto& name : replied) {
    EXPECT_EQ(dir.read("store/" + name), "data") << name;
  }
}

// The line index of the first line of LINES from FROM on that holds every
// one of PARTS; lines.size() when none does.
std::size_t lineWith(const std::vector<std::string>& lines, std::size_t from,
                     std::initializer_list<std::string_view> parts) {
  for (std::size_t i = from; i < lines.size(); i++) {
    bool all = true;
    // The parts may stand anywhere in the line and in any order.
    for (std::string_view part : parts) all = all && lines[i].find(part) != std::string::npos;
    if (all) return i;
  }
  return lines.size();
}

// Storing and deleting are on disk before the reply says so: the name is
// linked or unlinked, the folder synced, and only then the reply sent.
TEST(ServerProgramTest, RepliesWaitForTheFolderSync) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir;
  const std::string trace = dir.file("trace");
  // strace follows the service's threads (-f) and writes to its own file (-o), which leaves the
  // two pipes to the server's output. Strings are cut at 24 characters, enough to recognize
  // "HTTP/1.1 200".
  Process p = spawn({"--root", dir.file("store"), "--listen", "127.0.0.1:0"},
                    {"/usr/bin/strace", "-f", "-qq", "-s", "24", "-o", trace, "-e",
                     "trace=link,linkat,unlink,unlinkat,fsync,sendto,sendmsg,write,writev"});
  std::string url = serverUrl(p) + "/file-server";
  ASSERT_EQ(httpPost(url, oneFileForm("kept"), "multipart/form-data; boundary=b").status, 200);
  ASSERT_EQ(httpRequest("DELETE", url + "?filename=kept").status, 200);
  // The service is strace's child; strace ends with it.
  std::ifstream children("/proc/" + std::to_string(p.pid) + "/task/" + std::to_string(p.pid) +
                         "/children");
  // p.pid is strace here, so the service's own process number has to come from the kernel's list
  // of children.
  pid_t service = 0;
  children >> service;
  ASSERT_GT(service, 0);
  kill(service, SIGTERM);
  // The trace is read after strace has ended, when it is complete.
  finish(p);

  std::vector<std::string> lines;
  std::istringstream text(dir.read("trace"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  std::size_t at = 0;
  // "link(" is also found within "unlink(", so the order counts: the upload came first, and AT
  // moves beyond its reply before the deletion is looked for.
  for (std::string_view change : {"link(", "unlink("}) {
    SCOPED_TRACE(change);
    // The closing quote makes the path end in "kept", so longer names don't match.
    const std::size_t changed = lineWith(lines, at, {change, "store/kept\""});
    ASSERT_LT(changed, lines.size()) << dir.read("trace");
    // An fsync that finished: whole, or resumed.
    std::size_t synced = changed;
    // A call interrupted by another thread's is traced in two lines, and the first has no result
    // yet. The search goes on until an fsync line shows "= 0". When there is none, synced becomes
    // lines.size() and the comparison with replied fails.
    do synced = lineWith(lines, synced + 1, {"fsync"});
    while (synced < lines.size() && lines[synced].find("= 0") == std::string::npos);
    const std::size_t replied = lineWith(lines, changed, {"HTTP/1.1 200"});
    EXPECT_LT(synced, replied) << dir.read("trace");
    ASSERT_LT(replied, lines.size()) << dir.read("trace");
    at = replied + 1;
  }
}

TEST(ServerProgramTest, TokenFileIsCheckedReloadedAndNeverLogged) {
  test::TempDir dir;
  dir.write("tokens", "first-secret\n");
  // Read permission for others is what brings up the warning expected as the first line of the
  // error output.
  chmod(dir.file("tokens").c_str(), 0644);
  Process p = spawn(
      {"--root", dir.file("store"), "--listen", "127.0.0.1:0", "--token-file", dir.file("tokens")});
  std::string url = serverUrl(p) + "/file-server";
  EXPECT_EQ(readLine(p.err),
            "warning: token file " + dir.file("tokens") + " is readable by other users");
  EXPECT_EQ(httpRequest("GET", url, nullptr, {{"Authorization", "Bearer first-secret"}}).status,
            200);
  // Read again on SIGHUP, which the service reports when done.
  dir.write("tokens", "second-secret\n");
  kill(p.pid, SIGHUP);
  const std::string reloaded = "tokens read again from " + dir.file("tokens");
  std::string line;
  // Access-log lines of earlier requests may come first and are skipped; an empty line means the
  // output ended. Waiting for the report matters, since a request sent right after the signal
  // could still meet the old token.
  do line = readLine(p.err);
  while (!line.empty() && line != reloaded);
  EXPECT_EQ(line, reloaded);
  EXPECT_EQ(httpRequest("GET", url, nullptr, {{"Authorization", "Bearer second-secret"}}).status,
            200);
  // The new file replaces the tokens rather than adding to them.
  EXPECT_EQ(httpRequest("GET", url, nullptr, {{"Authorization", "Bearer first-secret"}}).status,
            401);
  // A token given in a query, another header or a form field is not logged either.
  EXPECT_EQ(httpRequest("GET", url + "?access_token=second-secret&page=1").status, 401);
  EXPECT_EQ(httpRequest("GET", url + "?second-secret").status, 401);
  EXPECT_EQ(httpRequest("GET", url, nullptr,
                        {{"X-Api-Key", "second-secret"}, {"Cookie", "token=second-secret"}})
                .status,
            401);
  const std::string form =
      "--b\r\nContent-Disposition: form-data; name=\"access_token\"\r\n\r\nsecond-secret\r\n"
      "--b--\r\n";
  EXPECT_EQ(httpPost(url, form, "multipart/form-data; boundary=b").status, 401);
  // This request carries the right header, so it gets past the token check and is refused with
  // 400, with the token also present in its query and form.
  net::BodySource source = pausingBody(form, form.size(), [] {});
  EXPECT_EQ(httpRequest("POST", url + "?access_token=second-secret", &source,
                        {{"Content-Type", "multipart/form-data; boundary=b"},
                         {"Authorization", "Bearer second-secret"}})
                .status,
            400);
  kill(p.pid, SIGTERM);
  Finished f = finish(p);
  // Both tokens contain "secret", so one search covers them. f.err begins after the reload report,
  // as the lines before it were already read.
  EXPECT_EQ(f.err.find("secret"), std::string::npos) << f.err;
  // These make sure that requests were logged at all; an empty log would pass the search above.
  EXPECT_NE(f.err.find(" 401 "), std::string::npos) << f.err;
  EXPECT_NE(f.err.find(" 200 "), std::string::npos) << f.err;
  EXPECT_NE(f.err.find(R"(GET "/file-server?access_token=…&page=…" 401)"), std::string::npos)
      << f.err;
}

// Shared storage's credentials file: read again on SIGHUP (a broken one keeps
// the credentials in use), and its secret never logged.
TEST(ServerProgramTest, CredentialsAreReadAgainAndNeverLogged) {
  auto services = test::sharedServices();
  // Where the shared services are required, their absence is a failure; elsewhere the test is
  // skipped.
  if (!services && test::servicesRequired()) FAIL() << test::kSharedServicesMissing;
  if (!services) GTEST_SKIP() << test::kSharedServicesMissing;
  test::SharedTestStorage shared;
  auto opened = shared.open(*services);
  ASSERT_TRUE(opened) << opened.error();
  Settings s = shared.settings({});
  test::TempDir dir;
  std::ifstream in(services->credentials);
  const std::string right((std::istreambuf_iterator<char>(in)), {});
  const size_t at = right.find("secret_access_key=");
  ASSERT_NE(at, std::string::npos);
  // 18 is the length of "secret_access_key=", so this is the rest of that line.
  const std::string secret = right.substr(at + 18, right.find('\n', at) - at - 18);
  // Everything ahead of the secret's line; used alone, it makes a credentials file that lacks the
  // secret.
  const std::string keyLine = right.substr(0, at);
  const std::string file = dir.write("s3", right);
  Process p = spawn({"--listen", "127.0.0.1:0", "--database", s.database, "--s3-endpoint",
                     s.s3Endpoint, "--s3-bucket", s.s3Bucket, "--s3-credentials", file});
  std::string url = serverUrl(p) + "/file-server";
  auto upload = [&] {
    return httpPost(url, oneFileForm("a.txt"), "multipart/form-data; boundary=b");
  };
  EXPECT_EQ(upload().status, 200);
  // Rewrites the file the server was started with, signals it and waits for REPLY, passing over
  // other log lines. Uploads made afterwards therefore use the outcome of this reload.
  auto reload = [&](const std::string& text, const std::string& reply) {
    dir.write("s3", text);
    kill(p.pid, SIGHUP);
    std::string line;
    do line = readLine(p.err);
    while (!line.empty() && line != reply);
    EXPECT_EQ(line, reply);
  };
  // A wrong secret is still a well-formed file, so the reload succeeds and the error shows up at
  // the next upload.
  reload(keyLine + "secret_access_key=wrong-secret-value\n", "credentials read again from " + file);
  EXPECT_EQ(upload().status, 500);
  reload(keyLine,
         "error: credentials file " + file + ": no secret_access_key; the credentials in use stay");
  // The refused file changed nothing: the wrong secret from the reload before is still in use, so
  // uploads keep failing until the right file is read.
  EXPECT_EQ(upload().status, 500);
  reload(right, "credentials read again from " + file);
  EXPECT_EQ(upload().status, 200);
  kill(p.pid, SIGTERM);
  Finished f = finish(p);
  // SIGTERM is taken by the server's own wait, which shuts down and returns 0; death by the signal
  // would give -1.
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.err.find(secret), std::string::npos);
  EXPECT_EQ(f.err.find("wrong-secret-value"), std::string::npos);
}

}  // namespace
}  // namespace ravlo::server
