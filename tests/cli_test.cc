// The built program's command line: help and usage texts, errors and exit
// statuses, which handler a command line reaches, and the explorer notice.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fake_service.h"
#include "tests/process.h"

namespace ravlo::test {
namespace {

namespace fs = std::filesystem;

// Stops right before the host, trailing blank included, so that rootHelp can cut the host out
// behind it.
const std::string kRootFirstLine =
    "上传文件到远端服务器，服务器地址通过环境变量 UPLOAD_IP 设置，默认为 ";

// Shared by the root's help and its errors; both end with exactly this text, errors with one more
// newline.
const std::string kRootUsage =
    "Usage:\n"
    "  ravlo-upload <file|dir|url>... [flags]\n"
    "  ravlo-upload [command]\n"
    "\n"
    "Examples:\n"
    "  ravlo-upload *.jpg\n"
    "  ravlo-upload ./photos\n"
    "  ravlo-upload https://example.com/logo.png\n"
    "  UPLOAD_IP=192.168.1.100 ravlo-upload a.png\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  delete      删除远端文件，无参数则交互选择\n"
    "  help        Help about any command\n"
    "  list        查看远端文件列表\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for ravlo-upload\n"
    "\n"
    "Use \"ravlo-upload [command] --help\" for more information about a command.\n";

const std::string kDeleteHelp =
    "删除远端文件，直接指定文件名批量删除，无参数时进入交互模式按序号选择。\n"
    "\n"
    "Usage:\n"
    "  ravlo-upload delete [filenames...] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for delete\n";

// Kept apart from kListHelp because an error prints the usage without the description.
const std::string kListUsage =
    "Usage:\n"
    "  ravlo-upload list [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for list\n";

// Must stay below kListUsage: strings at namespace scope are initialized in the order of their
// definitions, and this one reads the other.
const std::string kListHelp = "查看远端服务器上的文件列表。\n\n" + kListUsage;

// Also expected, with status 0, for a sub-command that doesn't exist, such as "completion foo".
const std::string kCompletionHelp =
    "Generate the autocompletion script for ravlo-upload for the specified shell.\n"
    "See each sub-command's help for details on how to use the generated script.\n"
    "\n"
    "Usage:\n"
    "  ravlo-upload completion [command]\n"
    "\n"
    "Available Commands:\n"
    "  bash        Generate the autocompletion script for bash\n"
    "  fish        Generate the autocompletion script for fish\n"
    "  powershell  Generate the autocompletion script for powershell\n"
    "  zsh         Generate the autocompletion script for zsh\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for completion\n"
    "\n"
    "Use \"ravlo-upload completion [command] --help\" for more information about a command.\n";

const std::string kBashUsage =
    "Usage:\n"
    "  ravlo-upload completion bash\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for bash\n"
    "      --no-descriptions   disable completion descriptions\n";

// Stands for the root's help in the tables below.
const std::string kRootHelp = "<root help>";

// Points at the loopback address, so a command line that sends a request by mistake can't reach
// the built-in default host.
const EnvList kNoService{{"UPLOAD_IP", "127.0.0.1:1"}};

// Runs every test in a fresh, empty working directory.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    // The process id and the test's name keep tests that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() /
           ("ravlo-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left files here, and several tests rely on
    // paths that don't exist.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before removing it; otherwise the process would stand in a deleted
    // directory and the next SetUp couldn't read its current path.
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  // The root's help: its first line names the built-in default host, the
  // rest is fixed.
  static std::string rootHelp() {
    ProcessResult r = runProgram({"--help"}, kNoService);
    std::string firstLine = r.out.substr(0, r.out.find('\n'));
    std::string host;
    if (firstLine.starts_with(kRootFirstLine) && firstLine.ends_with("。")) {
      // Sizes count bytes, and "。" takes three in UTF-8. If "h:1。" follows the fixed part, the
      // length comes to 3 and the host is "h:1".
      host = firstLine.substr(kRootFirstLine.size(),
                              firstLine.size() - kRootFirstLine.size() - std::string("。").size());
    }
    // A first line of another shape leaves the host empty and fails here, with the line shown.
    EXPECT_FALSE(host.empty()) << firstLine;
    EXPECT_EQ(host.find_first_of(" \t"), std::string::npos) << host;
    // Put together from the expected parts, not copied from the output, so the comparisons in the
    // tests still check everything but the host.
    return kRootFirstLine + host + "。\n\n  支持本地文件、目录（递归）和 HTTP URL。\n\n" +
           kRootUsage;
  }

  fs::path previous_;
  fs::path dir_;
};

// One command line with its complete standard output, standard error and exit status. kRootHelp as
// the whole of OUT or ERR stands for the root's help, which is known only after the program has
// run.
struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

std::string errorLines(const std::string& message, const std::string& usage) {
  // USAGE already ends with a newline, so the one added here leaves an empty line at the end.
  return "Error: " + message + "\n" + usage + "\n";
}

// Runs each case and compares both streams in full. ROOTHELP may be empty when no case uses the
// kRootHelp marker.
void expectRuns(const std::vector<Case>& cases, const std::string& rootHelp,
                const std::string& argv0 = "") {
  // Replaces the marker only when it is the entire string; inside a longer text it would stay as
  // it is.
  auto expand = [&](const std::string& s) { return s == kRootHelp ? rootHelp : s; };
  for (const Case& c : cases) {
    ProcessResult r = runProgram(c.args, kNoService, "", argv0);
    EXPECT_EQ(r.out, expand(c.out)) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, expand(c.err)) << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
  }
}

// Help goes to standard output with status 0, even beside a file argument or for an unknown topic
// such as "help foo".
TEST_F(CliTest, HelpTexts) {
  std::string root = rootHelp();
  expectRuns(
      {
          {{"-h", "a.png"}, kRootHelp, "", 0},
          {{"a.png", "--help"}, kRootHelp, "", 0},
          {{"--help=true"}, kRootHelp, "", 0},
          {{"help"}, kRootHelp, "", 0},
          {{"help", "foo"}, kRootHelp, "", 0},
          {{"--help", "list"}, kRootHelp, "", 0},  // --help takes "list" as its value
          {{"list", "--help"}, kListHelp, "", 0},
          {{"help", "list"}, kListHelp, "", 0},
          {{"delete", "--help"}, kDeleteHelp, "", 0},
          {{"help", "delete"}, kDeleteHelp, "", 0},
          {{"delete", "a", "-h"}, kDeleteHelp, "", 0},
          {{"completion"}, kCompletionHelp, "", 0},
          {{"completion", "foo"}, kCompletionHelp, "", 0},
          {{"help", "completion"}, kCompletionHelp, "", 0},
      },
      root);
}

// Each error shows the usage of the command that refused the arguments: the root, "list" or
// "completion bash". In "-hx" the bad letter wins over the help already asked for, and the message
// names the rest of the group, "-x".
TEST_F(CliTest, ErrorsWriteMessageUsageAndStatusOne) {
  auto error = [](std::vector<std::string> args, const std::string& message,
                  const std::string& usage) {
    // The message is expected twice: alone on standard output, and on standard error after "Error:
    // " and before the usage.
    return Case{std::move(args), message + "\n", errorLines(message, usage), 1};
  };
  expectRuns(
      {
          error({}, "requires at least 1 arg(s), only received 0", kRootUsage),
          error({"--foo", "a.png"}, "unknown flag: --foo", kRootUsage),
          error({"-hx", "a.png"}, "unknown shorthand flag: 'x' in -x", kRootUsage),
          error({"--help=yes", "a.png"},
                "invalid argument \"yes\" for \"-h, --help\" flag: parsing \"yes\": invalid syntax",
                kRootUsage),
          error({"---x", "a"}, "bad flag syntax: ---x", kRootUsage),
          error({"completion", "bash", "x"},
                "unknown command \"x\" for \"ravlo-upload completion bash\"", kBashUsage),
          error({"list", "--all"}, "unknown flag: --all", kListUsage),
      },
      "");
}

// Started under another path and name, the program must still call itself "ravlo-upload" in its
// help and errors.
TEST_F(CliTest, ProgramNameIsFixed) {
  std::string root = rootHelp();
  expectRuns(
      {
          {{"-h"}, kRootHelp, "", 0},
          {{},
           "requires at least 1 arg(s), only received 0\n",
           errorLines("requires at least 1 arg(s), only received 0", kRootUsage),
           1},
      },
      root, "/opt/tools/other-name");
}

// A command is recognized only by its exact name, so "LIST" and "lis" are paths. After "--" even
// "list" and "-h" are paths, and a help flag set to false or 0 lets the upload go on.
TEST_F(CliTest, WordsThatAreNotCommandsAreUploadPaths) {
  // None of these paths exists, so the upload names the path it can't read
  // and finds nothing to send; the listing or a deletion would print
  // something else.
  auto nothing = [](const std::string& path) {
    // Both lines go to standard output and the status stays 0: a path that can't be read is
    // reported but isn't a failed run here.
    return "打开文件失败: stat " + path + ": No such file or directory\n没有找到可上传的文件\n";
  };
  expectRuns(
      {
          {{"--", "list"}, nothing("list"), "", 0},
          {{"LIST"}, nothing("LIST"), "", 0},
          {{"lis"}, nothing("lis"), "", 0},
          {{"--", "-h"}, nothing("-h"), "", 0},
          {{"--help=false", "a.png"}, nothing("a.png"), "", 0},
          {{"-h=0", "--", "help"}, nothing("help"), "", 0},
      },
      "");
}

// What each command line asked of the service: "POST <uploaded name>",
// "GET <query>" or "DELETE <query>", sorted.
std::vector<std::string> requestsFor(const std::vector<std::string>& args) {
  // A new service for each call, so its record holds the requests of this command line alone.
  FakeService service;
  ProcessResult r = runProgram(args, {{"UPLOAD_IP", service.url("")}});
  EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << r.err;
  EXPECT_EQ(r.err, "") << testing::PrintToString(args);
  std::vector<std::string> seen;
  for (const Received& q : service.requests()) {
    // An upload is identified by the name it sends, the other methods by their query.
    seen.push_back(q.method + " " + (q.method == "POST" ? q.uploadName() : q.query));
  }
  // Sorting makes the result independent of the order in which requests arrive; the expected lists
  // must be sorted as well.
  std::sort(seen.begin(), seen.end());
  return seen;
}

TEST_F(CliTest, CommandLinesReachTheirHandlers) {
  std::ofstream("a.png") << "png";
  // A real file with a command's name: "a.png list" must upload it, since a command counts only as
  // the first word.
  std::ofstream("list") << "a file named list";
  struct Dispatch {
    std::vector<std::string> args;
    std::vector<std::string> requests;
  };
  // The words after "list" change nothing in its request, while "delete" sends one request for
  // each name.
  const Dispatch cases[] = {
      {{"a.png", "list"}, {"POST a.png", "POST list"}},
      {{"--", "list"}, {"POST list"}},
      {{"--help=false", "a.png"}, {"POST a.png"}},
      {{"list", "x", "y"}, {"GET page=1&page_size=45"}},
      {{"delete", "a", "b"}, {"DELETE filename=a", "DELETE filename=b"}},
      {{"delete"}, {"GET page=1&page_size=45"}},  // interactive: shows page 1 first
  };
  for (const Dispatch& d : cases) {
    // The whole list is compared, so an extra request fails the test as much as a missing one.
    EXPECT_EQ(requestsFor(d.args), d.requests) << testing::PrintToString(d.args);
  }
}

// A setting with a value it can't take stops the program before anything
// runs, with one line naming the variable, the value and what it accepts.
TEST_F(CliTest, RefusedSettingStopsBeforeAnything) {
  // The file exists, so a missing upload can only be due to the refused setting.
  std::ofstream("a.png") << "png";
  FakeService fake;
  // The cases span uploads, listing, deletion and "--help", which shows that settings are checked
  // before even the help is printed. The error stays plain text when the refused setting is the
  // output format.
  const struct {
    std::string name, value;
    std::vector<std::string> args;
    std::string accepts;
  } cases[] = {
      {"RAVLO_IDLE_TIMEOUT", "ten", {"list"}, "a whole number of seconds (0: no limit)"},
      {"RAVLO_OUTPUT", "jsno", {"delete", "a.png"}, R"("text" or "json")"},
      {"RAVLO_STRICT", "yes", {"a.png"}, R"("0" or "1")"},
      {"RAVLO_PROGRESS", "off", {"--help"}, R"("0" or "1")"},
      {"RAVLO_MAX_RATE",
       "1.5M",
       {"a.png"},
       "bytes per second, a whole number with an optional k, M or G (0: no cap)"},
      {"RAVLO_TABLE", "wide", {"delete"}, R"("fixed" or "fit")"},
  };
  for (const auto& c : cases) {
    ProcessResult r = runProgram(c.args, {{"UPLOAD_IP", fake.url("")}, {c.name, c.value}});
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err,
              "Error: invalid " + c.name + " \"" + c.value + "\": accepts " + c.accepts + "\n");
    EXPECT_EQ(r.status, 1) << c.name;
  }
  // One count for all the cases: a single request from any of them fails the test.
  EXPECT_EQ(fake.requestCount(), 0u);
}

// Values that would reach a request line or header with bytes of their own,
// and addresses or files that can't be used, stop the program before any
// request; a token is never echoed.
TEST_F(CliTest, RequestSettingsCheckedBeforeAnythingIsSent) {
  std::ofstream("a.png") << "png";
  // The carriage return sits inside the token, so removing white space at its ends wouldn't make
  // it valid.
  std::ofstream("token") << "sec\rret\n";
  // Exists but holds no certificate, unlike "missing.pem" below, which is never created.
  std::ofstream("empty.pem") << "no certificate here\n";
  FakeService fake;
  // In each list the variable under test comes last; the loop below takes its name from there to
  // look for it in the message. There are 29 lists, each run with three command lines, so the
  // program starts 87 times.
  std::vector<EnvList> cases;
  // Carriage return, newline, delete and escape, each placed inside four variables and at the end
  // of the service's address: 4 times 5, or 20 cases.
  for (const char* bad : {"\r", "\n", "\x7f", "\x1b"}) {
    const std::string value = std::string("sec") + bad + "X-Injected: 1";
    for (const char* name : {"RAVLO_TOKEN", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"}) {
      cases.push_back({{"UPLOAD_IP", fake.url("")}, {name, value}});
    }
    cases.push_back({{"UPLOAD_IP", fake.url("/x") + bad}});
  }
  // In turn: no host, port 0, a port one above the highest, 65535, a scheme other than HTTP, and a
  // blank in the host.
  for (const char* ip : {"http://", "127.0.0.1:0", "127.0.0.1:65536", "ftp://127.0.0.1", "a b"}) {
    cases.push_back({{"UPLOAD_IP", ip}});
  }
  // The bracket of the IPv6 address is never closed.
  cases.push_back({{"UPLOAD_IP", fake.url("")}, {"HTTPS_PROXY", "http://[::1"}});
  cases.push_back({{"UPLOAD_IP", fake.url("")}, {"RAVLO_TOKEN_FILE", "token"}});
  cases.push_back({{"UPLOAD_IP", fake.url("")}, {"SSL_CERT_FILE", "empty.pem"}});
  cases.push_back({{"UPLOAD_IP", fake.url("")}, {"SSL_CERT_FILE", "missing.pem"}});
  for (const EnvList& env : cases) {
    const std::string name = env.back().first;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a.png"}, {"list"}, {"delete", "a.png"}}) {
      ProcessResult r = runProgram(args, env);
      EXPECT_EQ(r.out, "") << name;
      // The first newline must also be the last character, so the error is exactly one line even
      // when the refused value holds a newline.
      EXPECT_TRUE(r.err.starts_with("Error: ") && r.err.find(name) != std::string::npos &&
                  r.err.find('\n') == r.err.size() - 1)
          << r.err;
      // The prefix covers RAVLO_TOKEN and RAVLO_TOKEN_FILE; the tokens of both begin with "sec",
      // so finding that would mean part of one was printed.
      if (name.starts_with("RAVLO_TOKEN")) {
        EXPECT_EQ(r.err.find("sec"), std::string::npos) << r.err;
      }
      EXPECT_EQ(r.status, 1) << name;
    }
  }
  EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(CliTest, StartedFromExplorerShowsNoticeOnly) {
  // A copy of the shell named explorer.exe runs the program as its child;
  // "exit" after it keeps the shell from handing its process over.
  fs::copy_file("/bin/sh", dir_ / "explorer.exe");
  // A steady clock, so that setting the system's time during the run can't change the measured
  // span.
  auto start = std::chrono::steady_clock::now();
  // With "-c", the shell takes the word after the command as "$0", here the path of the program
  // under test. "exit $?" passes the program's status on to the check below.
  ProcessResult r = runProcess((dir_ / "explorer.exe").string(),
                               {"explorer.exe", "-c", "\"$0\" --help; exit $?", RAVLO_BINARY});
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.err,
            "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  // Empty although "--help" was given: the notice replaces whatever the command line asks for.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  // The notice has to stay up for at least five seconds before the program ends. There is no upper
  // bound, so a slow machine doesn't fail the test.
  EXPECT_GE(elapsed, std::chrono::seconds(5));
}

}  // namespace
}  // namespace ravlo::test
