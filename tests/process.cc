/*
 * Starts executables with all three standard streams on pipes, and moves data through those pipes
 * only while a caller waits. startProcess forks and returns a Process holding our pipe ends;
 * writeInput and closeInput just record in it what is to happen. waitForOutput and waitProcess do
 * the work by alternating a non-blocking reap with pump, and once reap sees the end, drain picks
 * up what the pipes still hold. A test that queues input must therefore wait afterwards, or
 * nothing is written.
 */
#include "tests/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/ascii.h"

extern char** environ;

namespace ravlo::test {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

// Leaves -1 in the caller's variable, so a second call does nothing and pump stops polling the
// descriptor.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Puts both kinds of ending in one number, as shells do: exit(3) gives 3, death by SIGKILL (9)
// gives 128 + 9 = 137.
int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Without BLOCK, waitpid returns 0 while the child runs and P stays unchanged. Once the child is
// collected, the exited flag prevents another waitpid, since the kernel may reuse the pid.
void reap(Process& p, bool block) {
  if (p.exited) return;
  int raw = 0;
  pid_t got;
  do {
    got = ::waitpid(p.pid, &raw, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == p.pid) {
    p.exited = true;
    p.status = decodeStatus(raw);
  }
}

// Reads what FD has into TEXT; closes FD at its end.
void readFrom(int& fd, std::string& text) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  // An interrupted read keeps the descriptor for the next round; end of file or another error
  // closes it.
  if (n > 0) {
    text.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    closeFd(fd);
  }
}

// Moves data between the child's pipes and P's buffers, waiting at most WAIT
// for the first activity. Returns false when nothing happened.
bool pump(Process& p, std::chrono::milliseconds wait) {
  // Closing gives the child end of file, so it has to wait until the queue is empty.
  if (p.in >= 0 && p.pendingIn.empty() && p.closeIn) closeFd(p.in);
  pollfd fds[3];
  int n = 0;
  // Polled only with text queued: an idle pipe with room is always writable and would turn the
  // callers' wait loops into busy loops.
  if (p.in >= 0 && !p.pendingIn.empty()) fds[n++] = {p.in, POLLOUT, 0};
  if (p.out >= 0) fds[n++] = {p.out, POLLIN, 0};
  if (p.err >= 0) fds[n++] = {p.err, POLLIN, 0};
  if (n == 0) {
    // Nothing to watch: let the child run a little before the next look.
    ::poll(nullptr, 0, static_cast<int>(std::min<long>(wait.count(), 10)));
    return false;
  }
  int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait.count()));
  if (ready <= 0) return false;
  for (int i = 0; i < n; i++) {
    // POLLHUP and POLLERR are reported without being asked for, so a pipe closed at the other end
    // also gets past this check, and the read or write below finds out.
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == p.in) {
      // Our end is non-blocking, so write takes what fits and the rest stays queued. A blocking
      // write of a long text could hang while the child waits for us to read its output.
      ssize_t put = ::write(p.in, p.pendingIn.data(), p.pendingIn.size());
      if (put > 0) {
        p.pendingIn.erase(0, static_cast<std::size_t>(put));
      } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
        // The child closed its input: the rest can't be delivered.
        p.pendingIn.clear();
        closeFd(p.in);
      }
    } else if (fds[i].fd == p.out) {
      readFrom(p.out, p.outText);
    } else {
      readFrom(p.err, p.errText);
    }
  }
  return true;
}

// Collects what is still in the pipes of an ended child. A descendant that
// holds a pipe open doesn't keep this waiting.
void drain(Process& p) {
  // One pump reads at most 64 KiB from each pipe, hence the loop. With a zero wait it ends once
  // nothing is ready or both pipes are closed.
  while ((p.out >= 0 || p.err >= 0) && pump(p, std::chrono::milliseconds(0))) {
  }
}

// The variables that send the program's requests through a proxy or keep
// them from one; a child gets only those its test gives it.
bool isProxyVariable(std::string_view name) {
  for (std::string_view proxy : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
    if (equalFoldASCII(name, proxy)) return true;
  return false;
}

void finish(Process& p) {
  closeFd(p.in);
  closeFd(p.out);
  closeFd(p.err);
}

}  // namespace

Process::Process(Process&& other) noexcept
    : pid(other.pid),
      in(other.in),
      out(other.out),
      err(other.err),
      pendingIn(std::move(other.pendingIn)),
      closeIn(other.closeIn),
      outText(std::move(other.outText)),
      errText(std::move(other.errText)),
      exited(other.exited),
      status(other.status) {
  // The source must look like a collected child without pipes; otherwise its destructor would kill
  // the child that now belongs to this object.
  other.pid = -1;
  other.in = other.out = other.err = -1;
  other.exited = true;
}

Process::~Process() {
  // The pid test matters for a default-constructed Process: kill with pid -1 signals every process
  // the user may signal.
  if (pid > 0 && !exited) {
    ::kill(pid, SIGKILL);
    reap(*this, true);
  }
  finish(*this);
}

Process startProcess(const std::string& path, const std::vector<std::string>& argv,
                     const EnvList& env) {
  // A child that stops reading must not end the test binary.
  static const bool sigpipeIgnored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipeIgnored;

  // Everything the child needs is built before fork(): only async-signal-safe
  // calls may follow it.
  std::vector<std::string> envText;
  bool proxyGiven = false;
  for (const auto& [k, v] : env) proxyGiven = proxyGiven || isProxyVariable(k);
  for (char** e = environ; *e != nullptr; e++) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    // Inherited proxy variables are dropped even if ENV doesn't name them, other variables only if
    // ENV sets them, so no name reaches the child twice.
    bool replaced = isProxyVariable(key);
    for (const auto& [k, v] : env) replaced = replaced || k == key;
    if (!replaced) envText.emplace_back(entry);
  }
  // Loopback traffic never goes to a proxy the test did not start.
  if (!proxyGiven) envText.insert(envText.end(), {"NO_PROXY=127.0.0.1", "no_proxy=127.0.0.1"});
  // An entry gives way to a later one of the same name: A=1, B=2, A=3 leaves B=2, A=3.
  for (std::size_t i = 0; i < env.size(); i++) {
    bool overridden = false;
    for (std::size_t j = i + 1; j < env.size(); j++)
      overridden = overridden || env[j].first == env[i].first;
    if (!overridden) envText.push_back(env[i].first + "=" + env[i].second);
  }
  // These arrays point into the strings' own buffers, so envText and argvCopy must not change
  // between here and execve.
  std::vector<char*> envp, args;
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (std::string& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these descriptors out of executed programs, where a stray copy of a write end
  // would delay end of file. The copies dup2 makes on the standard streams lack the flag and
  // survive execve.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    die("pipe2");
  }
  pid_t pid = ::fork();
  if (pid < 0) die("fork");
  // If execve fails, _exit leaves without running the exit handlers copied from the test binary,
  // and the parent sees status 127.
  if (pid == 0) {
    ::dup2(inPipe[0], STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    // The signal mask and ignored signals outlast execve, so both are reset for the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);

  Process p;
  p.pid = pid;
  p.in = inPipe[1];
  p.out = outPipe[0];
  p.err = errPipe[0];
  return p;
}

Process startProgram(const std::vector<std::string>& args, const EnvList& env,
                     const std::string& argv0) {
  // ARGV0 changes only the name the program sees; the file executed is RAVLO_BINARY either way.
  std::vector<std::string> argv{argv0.empty() ? RAVLO_BINARY : argv0};
  argv.insert(argv.end(), args.begin(), args.end());
  return startProcess(RAVLO_BINARY, argv, env);
}

void writeInput(Process& p, std::string_view text) {
  p.pendingIn += text;
}

void closeInput(Process& p) {
  p.closeIn = true;
}

bool waitForOutput(Process& p, std::string_view needle, std::chrono::milliseconds timeout,
                   bool fromErr) {
  const std::string& text = fromErr ? p.errText : p.outText;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Searching all the text each round finds a needle that arrived earlier or was split between
    // two reads.
    if (text.find(needle) != std::string::npos) return true;
    reap(p, false);
    if (p.exited) {
      // The child may have written NEEDLE just before ending, so the pipes are emptied before the
      // last search.
      drain(p);
      return text.find(needle) != std::string::npos;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // The short wait bounds how late reap notices an end that the pipes don't show, as when a
    // descendant holds them open.
    pump(p, std::min(left, std::chrono::milliseconds(50)));
  }
}

ProcessResult waitProcess(Process& p, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    reap(p, false);
    if (p.exited) break;
    if (Clock::now() >= deadline) {
      ::kill(p.pid, SIGKILL);
      // SIGKILL can't be caught, so blocking is fine here. The status becomes 137 unless the child
      // ended by itself just before.
      reap(p, true);
      p.errText += "\n[killed: still running after the time limit]\n";
      break;
    }
    pump(p, std::chrono::milliseconds(50));
  }
  drain(p);
  finish(p);
  return ProcessResult{p.outText, p.errText, p.status};
}

ProcessResult runProgram(const std::vector<std::string>& args, const EnvList& env,
                         const std::string& stdinText, const std::string& argv0) {
  Process p = startProgram(args, env, argv0);
  writeInput(p, stdinText);
  // Requested even for an empty STDIN_TEXT, so that a child reading its input gets end of file
  // instead of waiting.
  closeInput(p);
  return waitProcess(p);
}

ProcessResult runProcess(const std::string& path, const std::vector<std::string>& argv,
                         const EnvList& env, const std::string& stdinText) {
  Process p = startProcess(path, argv, env);
  writeInput(p, stdinText);
  closeInput(p);
  return waitProcess(p);
}

}  // namespace ravlo::test
