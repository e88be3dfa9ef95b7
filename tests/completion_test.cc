// Shell completion of the built program: the completion requests, and the
// generated scripts driven by real bash, fish and zsh.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fake_service.h"
#include "tests/process.h"

namespace ravlo::test {
namespace {

namespace fs = std::filesystem;

// Candidate lines hold a value, a tab and a description, in the order the program prints them. The
// text is compared whole, so a new subcommand needs its line here at the right place; the
// directive line is added by each case, as the same list ends in ":0" at the root and ":4" after
// "help".
const std::string kRootCandidates =
    "completion\tGenerate the autocompletion script for the specified shell\n"
    "delete\t删除远端文件，无参数则交互选择\n"
    "help\tHelp about any command\n"
    "list\t查看远端文件列表\n";

// Used both for the raw reply to "completion" and for what fish shows, since fish prints value,
// tab and description in the same form.
const std::string kShellCandidates =
    "bash\tGenerate the autocompletion script for bash\n"
    "fish\tGenerate the autocompletion script for fish\n"
    "powershell\tGenerate the autocompletion script for powershell\n"
    "zsh\tGenerate the autocompletion script for zsh\n";

// A listing page of three remote files, in the service's order.
std::string listingReply() {
  // The names are out of alphabetical order on purpose of the checks: a completion that sorted
  // them would put "a b.png" first and fail. The space and the non-ASCII name exercise quoting and
  // multi-byte text on the way through the shells.
  std::string files;
  for (const char* name : {"b.png", "a b.png", "报告.pdf"}) {
    if (!files.empty()) files += ",";
    files +=
        R"({"name":)" + jsonString(name) + R"(,"size":"1 B","mod_time":"2024-01-01 00:00:00"})";
  }
  // The total equals the number of entries, so this one page is the whole listing and a single
  // request is enough.
  return R"({"code":0,"data":{"total":3,"page":1,"page_size":45,"files":[)" + files + "]}}";
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// shell reads it. The parent directory must exist already; opening a stream creates none.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory holding photo.png, for file-name completion, and the
// scripts written by the program.
class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process ID and test name together keep tests that run at the same time in separate processes
    // out of each other's directory.
    dir_ = fs::temp_directory_path() /
           ("ravlo-completion-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process ID can come round again, so what an earlier run may have left under this name goes
    // first.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "work");
    // The sole file in the work directory, so "ph" has exactly one file-name match.
    writeFile(dir_ / "work" / "photo.png", "x");
    // The built program's directory comes first on PATH, ahead of any installed copy. HOME and the
    // XDG directories point into the test's directory, which keeps the user's own shell settings
    // out of the results.
    env_ = {{"PATH", fs::path(RAVLO_BINARY).parent_path().string() + ":" + getenv("PATH")},
            {"HOME", dir_.string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"TERM", "xterm"},
            {"UPLOAD_IP", "127.0.0.1:1"}};
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the program's script for SHELL (with ARGS after the shell's name)
  // to a file and returns its path.
  std::string script(const std::string& shell, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all{"completion", shell};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult r = runProgram(all);
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value; after a
    // failure the script is still written and the test goes on.
    EXPECT_EQ(r.status, 0) << r.err;
    // The counter gives every call its own file: a test that asks for bash twice, with and without
    // descriptions, gets bash0 and bash1 and can use both.
    fs::path path = dir_ / (shell + std::to_string(scripts_++));
    writeFile(path, r.out);
    return path.string();
  }

  // The candidates bash's completion function leaves in COMPREPLY for LINE,
  // one per line, typed in the work directory.
  ProcessResult bash(const std::string& scriptPath, const std::string& line,
                     bool withBashCompletion = true) {
    // Does by hand what bash does on a tab: finds the function registered for ravlo-upload, fills
    // the COMP_ variables and calls it with the command, the current word and the previous word.
    // The cursor is at the line's end. For "ravlo-upload list " the split drops the trailing
    // space, so an empty word is added and COMP_CWORD is 2, a new word; for "ravlo-upload d" it is
    // 1, the word "d".
    static const char kDriver[] = R"(
cd "$WORK" || exit 99
[[ -n $WITH_BC ]] && source /usr/share/bash-completion/bash_completion
source "$1"
fn=$(complete -p ravlo-upload | sed -E 's/.*-F ([^ ]+).*/\1/')
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"$COMP_LINE"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
COMPREPLY=()
"$fn" ravlo-upload "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
for reply in "${COMPREPLY[@]}"; do printf '%s\n' "$reply"; done
)";
    EnvList env = env_;
    env.push_back({"WORK", (dir_ / "work").string()});
    // The driver tests for a non-empty value, so an empty one means that the package is not
    // sourced.
    env.push_back({"WITH_BC", withBashCompletion ? "1" : ""});
    // The first "bash" is the process's own name and the one after the driver becomes $0, so the
    // script path arrives as $1 and the line as $2, with no quoting needed.
    return runProcess("/bin/bash", {"bash", "--norc", "-c", kDriver, "bash", scriptPath, line},
                      env);
  }

  // The candidates fish offers for LINE, as "value<TAB>description" lines.
  ProcessResult fish(const std::string& scriptPath, const std::string& line) {
    // Joined with "and", so a failed cd or source ends the command without candidates. The script
    // path and the line are passed as arguments, which fish numbers from 1.
    std::string command =
        "cd " + (dir_ / "work").string() + "; and source $argv[1]; and complete -C $argv[2]";
    return runProcess("/usr/bin/fish", {"fish", "--no-config", "-c", command, scriptPath, line},
                      env_);
  }

  // What an interactive zsh shows after SETUP when LINE and a tab are typed,
  // up to the line "RESULTMARK <the command line after completion>".
  ProcessResult zsh(const std::string& setup, const std::string& line) {
    // Completion in zsh needs its line editor, so an inner interactive shell runs on a
    // pseudo-terminal. SET''UP is typed with quotes so that the echo of the command does not
    // match; the printed SETUP followed by a prompt does. Then come the line and a tab, and
    // Control-A puts a print command in front of the completed line, so that the newline prints
    // that line instead of running it.
    static const char kDriver[] = R"(
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1='READY> '; cd ${(q)WORK}; $1; print -r -- SET''UP"
zpty -r z out '*SETUP*READY> *'
zpty -w -n z "$2"$'\t'$'\C-a''print -r -- RESULT''MARK '$'\n'
zpty -r z out '*RESULTMARK*'$'\r'
zpty -d z
print -r -- "$out"
)";
    EnvList env = env_;
    env.push_back({"WORK", (dir_ / "work").string()});
    return runProcess("/usr/bin/zsh", {"zsh", "-f", "-c", kDriver, "zsh", setup, line}, env);
  }

  fs::path dir_;
  // A test may append to this before it calls a shell; the later entry is the one meant to count.
  EnvList env_;
  int scripts_ = 0;
};

// A reply has two halves that must agree: candidates and a numbered directive on standard output,
// and the directive in words on standard error. By the cases below, 4 is no-files and 12 is
// no-files with keep-order, so keep-order adds 8.
TEST_F(CompletionTest, RequestsAnswerWithCandidatesAndDirective) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string directive;
  };
  // The last argument is the word being completed, and an empty one means a new word. After a file
  // name or "--" no subcommand is offered, and the default directive leaves the shell to complete
  // file names. An unknown flag gives directive 1, yet the exit status stays 0.
  const Case cases[] = {
      {{"__complete", ""}, kRootCandidates + ":0\n", "default"},
      {{"__complete", "d"}, "delete\t删除远端文件，无参数则交互选择\n:0\n", "default"},
      {{"__completeNoDesc", ""}, "completion\ndelete\nhelp\nlist\n:0\n", "default"},
      {{"__complete", "--h"}, "--help\thelp for ravlo-upload\n:4\n", "no-files"},
      {{"__complete", "-"},
       "--help\thelp for ravlo-upload\n-h\thelp for ravlo-upload\n:4\n",
       "no-files"},
      {{"__complete", "a.png", ""}, ":0\n", "default"},
      {{"__complete", "--", "d"}, ":0\n", "default"},
      {{"__complete", "--bogus", ""}, ":1\n", "error"},
      {{"__complete", "list", ""}, ":4\n", "no-files"},
      {{"__complete", "list", "--"}, "--help\thelp for list\n:4\n", "no-files"},
      {{"__complete", "help", ""}, kRootCandidates + ":4\n", "no-files"},
      {{"__complete", "help", "completion", "z"},
       "zsh\tGenerate the autocompletion script for zsh\n:4\n",
       "no-files"},
      {{"__complete", "completion", ""}, kShellCandidates + ":4\n", "no-files"},
      {{"__complete", "completion", "bash", "--"},
       "--help\thelp for bash\n--no-descriptions\tdisable completion descriptions\n:4\n",
       "no-files"},
      {{"__complete", "completion", "bash", ""}, ":4\n", "no-files"},
      // Nothing listens at UPLOAD_IP: no names, and no message either.
      {{"__complete", "delete", ""}, ":12\n", "no-files, keep-order"},
  };
  for (const Case& c : cases) {
    ProcessResult r = runProgram(c.args, {{"UPLOAD_IP", "127.0.0.1:1"}});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "Completion ended with directive: " + c.directive + "\n")
        << testing::PrintToString(c.args);
  }

  // Without even an empty word to complete, the request is a usage error: status 1, with the
  // message on standard output.
  ProcessResult bare = runProgram({"__complete"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.out, "requires at least 1 arg(s), only received 0\n");
}

// The listing for remote names runs on its own thread.
using CompletionConcurrency = CompletionTest;

TEST_F(CompletionConcurrency, DeleteCompletesRemoteNames) {
  FakeService service;
  // Other requests get 404, so names can come from the listing call alone.
  service.setResponder([](const Received& r) {
    if (r.method == "GET" && r.path == "/file-server") return Answer{.body = listingReply()};
    return Answer{.status = 404, .body = "{}"};
  });
  EnvList env{{"UPLOAD_IP", service.url("")}};

  ProcessResult all = runProgram({"__complete", "delete", ""}, env);
  EXPECT_EQ(all.out, "b.png\na b.png\n报告.pdf\n:12\n");
  // Fatal on a mismatch, because the next line reads the first request.
  ASSERT_EQ(service.requestCount(), 1u);
  EXPECT_EQ(service.requests()[0].query, "page=1&page_size=45");

  // Names already on the command line are not offered again.
  ProcessResult some = runProgram({"__complete", "delete", "b.png", "-h=0", ""}, env);
  // "-h=0" is taken as a flag, not as a name, and does not turn the completion into help; just
  // b.png is left out.
  EXPECT_EQ(some.out, "a b.png\n报告.pdf\n:12\n");
  ProcessResult prefixed = runProgram({"__completeNoDesc", "delete", "报"}, env);
  EXPECT_EQ(prefixed.out, "报告.pdf\n:12\n");

  // The shells show the names; bash escapes a lone one for insertion.
  env_.push_back(env[0]);
  // env_ now holds UPLOAD_IP twice, and the names show up because the fake service's entry, added
  // last, wins over the dead address from SetUp.
  EXPECT_EQ(bash(script("bash"), "ravlo-upload delete ").out, "b.png\na b.png\n报告.pdf\n");
  EXPECT_EQ(bash(script("bash"), "ravlo-upload delete a").out, "a\\ b.png\n");
  EXPECT_EQ(fish(script("fish"), "ravlo-upload delete a").out, "a b.png\n");

  // A listing that fails gives no names and no message.
  service.setResponder(
      [](const Received&) { return Answer{.body = R"({"code":1,"message":"x"})"}; });
  // The failure is told by the code 1 in the reply's body, so the program must look past the fact
  // that a reply came.
  ProcessResult failed = runProgram({"__complete", "delete", ""}, env);
  EXPECT_EQ(failed.out, ":12\n");
  EXPECT_EQ(failed.err, "Completion ended with directive: no-files, keep-order\n");
}

TEST_F(CompletionConcurrency, SlowListingIsGivenUp) {
  // The listing is answered only once the completion has ended.
  std::atomic<bool> ended = false;
  // Declared after the flag, so it is destroyed before it, and the responder never refers to a
  // flag that is gone.
  FakeService service;
  // The wait ends after 6000 steps of 10 ms, about a minute. A completion that kept waiting would
  // then receive the names and fail the output check below instead of hanging.
  service.setResponder([&](const Received&) {
    for (int i = 0; i < 6000 && !ended; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Answer{.body = listingReply()};
  });
  ProcessResult r = runProgram({"__complete", "delete", ""}, {{"UPLOAD_IP", service.url("")}});
  // Set before the checks, so the responder stops waiting at once and the service can shut down.
  ended = true;
  EXPECT_EQ(r.status, 0);
  // No names: the reply, which holds some, was not awaited.
  EXPECT_EQ(r.out, ":12\n");
  EXPECT_EQ(r.err, "Completion ended with directive: no-files, keep-order\n");
}

TEST_F(CompletionTest, Bash) {
  const std::string full = script("bash");
  const std::string bare = script("bash", {"--no-descriptions"});
  struct Case {
    std::string script;
    std::string line;
    std::string candidates;
  };
  // A lone candidate loses its description, as bash would insert it in the line. Several are shown
  // as a table: "powershell" has 10 characters, so descriptions start after 12 columns.
  const Case cases[] = {
      {full, "ravlo-upload d", "delete\n"},
      {full, "ravlo-upload list ", ""},
      {full, "ravlo-upload --h", "--help\n"},
      {full, "ravlo-upload completion ",
       "bash        (Generate the autocompletion script for bash)\n"
       "fish        (Generate the autocompletion script for fish)\n"
       "powershell  (Generate the autocompletion script for powershell)\n"
       "zsh         (Generate the autocompletion script for zsh)\n"},
      {bare, "ravlo-upload completion ", "bash\nfish\npowershell\nzsh\n"},
      {full, "ravlo-upload ph", "photo.png\n"},  // no subcommand matches: file names
      {full, "ravlo-upload list ph", ""},        // list takes no file names
  };
  for (const Case& c : cases) {
    ProcessResult r = bash(c.script, c.line);
    // The driver exits with 99 when it cannot enter the work directory, which tells a broken setup
    // from a wrong candidate list.
    EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
    EXPECT_EQ(r.out, c.candidates) << c.line;
  }
  // Without the bash-completion package the script does the same on its own.
  EXPECT_EQ(bash(full, "ravlo-upload d", false).out, "delete\n");
  EXPECT_EQ(bash(full, "ravlo-upload ph", false).out, "photo.png\n");
  EXPECT_EQ(bash(full, "ravlo-upload list ph", false).out, "");
}

TEST_F(CompletionTest, Fish) {
  const std::string full = script("fish");
  const std::string bare = script("fish", {"--no-descriptions"});
  struct Case {
    std::string script;
    std::string line;
    std::string candidates;
  };
  // Unlike bash, fish keeps the description of a lone candidate, since it shows the text apart
  // from the value it inserts.
  const Case cases[] = {
      {full, "ravlo-upload d", "delete\t删除远端文件，无参数则交互选择\n"},
      {full, "ravlo-upload list ", ""},
      {full, "ravlo-upload --h", "--help\thelp for ravlo-upload\n"},
      {full, "ravlo-upload completion ", kShellCandidates},
      {bare, "ravlo-upload completion ", "bash\nfish\npowershell\nzsh\n"},
      {full, "ravlo-upload ph", "photo.png\n"},
      {full, "ravlo-upload list ph", ""},
  };
  for (const Case& c : cases) {
    ProcessResult r = fish(c.script, c.line);
    EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
    EXPECT_EQ(r.out, c.candidates) << c.line;
  }
}

TEST_F(CompletionTest, Zsh) {
  // compinit comes before the script because it defines compdef, with which completions are
  // registered. With -u it does not stop to ask about directories it finds insecure, a question
  // nobody would answer here, and with -D it writes no dump file.
  const std::string sourced = "autoload -U compinit; compinit -u -D; source " + script("zsh");
  struct Case {
    std::string line;
    std::string result;  // the command line after completion
  };
  // The same text in both fields, as for "list ph", means that the tab changed nothing although
  // photo.png matches.
  const Case cases[] = {
      {"ravlo-upload d", "ravlo-upload delete"},
      {"ravlo-upload --h", "ravlo-upload --help"},
      {"ravlo-upload completion z", "ravlo-upload completion zsh"},
      {"ravlo-upload ph", "ravlo-upload photo.png"},
      {"ravlo-upload list ph", "ravlo-upload list ph"},
  };
  for (const Case& c : cases) {
    ProcessResult r = zsh(sourced, c.line);
    // The carriage return pins the end of the line, so a result with more text after it does not
    // match. A space that zsh adds after a completed word does not show, since print receives
    // separate words.
    EXPECT_NE(r.out.find("RESULTMARK " + c.result + "\r"), std::string::npos) << c.line << "\n"
                                                                              << r.out << r.err;
  }

  // Several candidates are listed with their descriptions.
  ProcessResult listed = zsh(sourced, "ravlo-upload ");
  // With several matches the tab lists them, and the listing is part of the terminal output read
  // up to the mark. Names are padded to the longest, "completion".
  for (const char* entry :
       {"completion  -- Generate the autocompletion script for the specified shell",
        "delete      -- 删除远端文件，无参数则交互选择", "list        -- 查看远端文件列表"}) {
    EXPECT_NE(listed.out.find(entry), std::string::npos) << entry << "\n" << listed.out;
  }

  // Saved as _ravlo-upload in a directory of $fpath, it loads on first use.
  fs::create_directories(dir_ / "functions");
  fs::copy_file(script("zsh"), dir_ / "functions" / "_ravlo-upload");
  // The directory must be in fpath before compinit runs, because compinit scans fpath for files
  // whose names start with an underscore. The script is not sourced here.
  ProcessResult autoloaded = zsh(
      "fpath=(" + (dir_ / "functions").string() + " $fpath); autoload -U compinit; compinit -u -D",
      "ravlo-upload d");
  EXPECT_NE(autoloaded.out.find("RESULTMARK ravlo-upload delete\r"), std::string::npos)
      << autoloaded.out;
}

// Checks the text of the script without running PowerShell: that it registers a completer for the
// native command, and that --no-descriptions switches the request it sends from __complete to
// __completeNoDesc.
TEST_F(CompletionTest, PowerShellScriptRegistersACompleter) {
  ProcessResult full = runProgram({"completion", "powershell"});
  ProcessResult bare = runProgram({"completion", "powershell", "--no-descriptions"});
  EXPECT_EQ(full.status, 0);
  EXPECT_NE(full.out.find("Register-ArgumentCompleter -Native -CommandName 'ravlo-upload'"),
            std::string::npos);
  EXPECT_NE(full.out.find("@('__complete')"), std::string::npos);
  EXPECT_NE(bare.out.find("@('__completeNoDesc')"), std::string::npos);
  EXPECT_NE(full.out.find("CompletionResult"), std::string::npos);
}

}  // namespace
}  // namespace ravlo::test
