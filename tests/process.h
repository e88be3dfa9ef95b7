// Runs the built program (or any executable) as a child process with its
// standard streams piped, for end-to-end tests. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravlo::test {

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct ProcessResult {
  std::string out;
  std::string err;
  // The exit status, or 128 + the signal number when a signal ended it.
  int status = -1;
};

// A started child. Its output is collected while waiting for text or for its
// end; a child still running after the time limit is killed with SIGKILL.
struct Process {
  pid_t pid = -1;
  int in = -1;  // our ends of its pipes; -1 once closed
  int out = -1;
  int err = -1;
  std::string pendingIn;  // not yet written to its standard input
  bool closeIn = false;   // close its standard input once pendingIn is written
  std::string outText;    // read so far
  std::string errText;
  bool exited = false;
  int status = -1;

  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  ~Process();  // kills and reaps a child still running
};

inline constexpr std::chrono::seconds kProcessTimeout{60};

// Starts PATH with the argument vector ARGV (ARGV[0] included) and the
// current environment plus ENV, which overrides variables of the same name;
// of two entries for one name in ENV the later one counts. The proxy
// variables (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY, in either case)
// are not passed on: the child has those of ENV, or when ENV names none,
// NO_PROXY=127.0.0.1 alone.
// Aborts the test binary if the pipes or the fork fail.
Process startProcess(const std::string& path, const std::vector<std::string>& argv,
                     const EnvList& env = {});

// Starts the built ravlo-upload with ARGS; ARGV0 replaces its argv[0] when
// not empty.
Process startProgram(const std::vector<std::string>& args, const EnvList& env = {},
                     const std::string& argv0 = "");

// Queues TEXT for the child's standard input; it is written while waiting.
void writeInput(Process& p, std::string_view text);

// Closes the child's standard input once the queued text is written.
void closeInput(Process& p);

// Collects output until the child's standard output (or, with FROM_ERR,
// standard error) contains NEEDLE; false if the child ends or TIMEOUT
// passes first.
bool waitForOutput(Process& p, std::string_view needle, std::chrono::milliseconds timeout,
                   bool fromErr = false);

// Collects output until the child ends, and returns what it wrote and its
// status. Kills it with SIGKILL after TIMEOUT.
ProcessResult waitProcess(Process& p, std::chrono::milliseconds timeout = kProcessTimeout);

// Runs the built ravlo-upload with ARGS, the extra environment ENV and
// STDIN_TEXT as its whole standard input.
ProcessResult runProgram(const std::vector<std::string>& args, const EnvList& env = {},
                         const std::string& stdinText = "", const std::string& argv0 = "");

// Runs PATH with ARGV (ARGV[0] included) like runProgram.
ProcessResult runProcess(const std::string& path, const std::vector<std::string>& argv,
                         const EnvList& env = {}, const std::string& stdinText = "");

}  // namespace ravlo::test
