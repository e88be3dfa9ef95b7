#include "handler/signal.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace ravlo::handler {
namespace {

using namespace std::chrono_literals;

// The listener changes the signal mask and never ends, so each test runs it
// in a forked child and looks at how the child ended.
int runInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

void expectExitCode(int status, int code) {
  ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status)
                                         ? "killed by signal " + std::to_string(WTERMSIG(status))
                                         : std::to_string(status));
  EXPECT_EQ(WEXITSTATUS(status), code);
}

// Counts action runs and lets the child wait for a given count.
struct Counter {
  std::mutex m;
  std::condition_variable cv;
  int runs = 0;

  void bump() {
    std::lock_guard<std::mutex> lock(m);
    ++runs;
    cv.notify_all();
  }
  bool waitFor(int n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] { return runs >= n; });
  }
  int get() {
    std::lock_guard<std::mutex> lock(m);
    return runs;
  }
};

// Waits until none of SIGS is pending and the thread that receives signals
// sleeps in sigwait again, so it has handed every one of them on; false
// after a minute. Linux only: the sleeping call is read from /proc.
bool receiverIdle(std::initializer_list<int> sigs) {
  const std::string waiting = std::to_string(SYS_rt_sigtimedwait) + " ";
  for (int tries = 0; tries < 60000; ++tries) {
    sigset_t pending;
    sigpending(&pending);
    bool taken = true;
    for (int sig : sigs) taken = taken && !sigismember(&pending, sig);
    // /proc/.../syscall names the call of a thread that sleeps, and says
    // "running" otherwise.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream in(task.path() / "syscall");
      std::string call;
      std::getline(in, call);
      if (taken && call.starts_with(waiting)) return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(HandlerRegistry, LookUps) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    signals[SIGUSR2] = [] {};
  }
  EXPECT_EQ(getRegisteredSignals(), std::vector<int>{SIGUSR2});
  auto [action, exists] = getActionForSignal(SIGUSR2);
  EXPECT_TRUE(exists);
  EXPECT_TRUE(static_cast<bool>(action));
  auto [none, missing] = getActionForSignal(SIGUSR1);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(static_cast<bool>(none));
  std::lock_guard<std::mutex> lock(mutex);
  signals.clear();
}

TEST(HandlerConcurrency, EmptyRegistrySubscribesAndIgnores) {
  expectExitCode(runInChild([] {
                   StartListener();
                   // Sent from a thread started later: it inherits the mask.
                   std::thread([] { kill(getpid(), SIGINT); }).join();

                   // An entry added later still runs for a subscribed signal.
                   // The counter outlives this function: a signal sent below
                   // may still run the action after it returns (the child
                   // ends with _exit, so nothing destroys it).
                   static Counter counter;
                   {
                     std::lock_guard<std::mutex> lock(mutex);
                     signals[SIGINT] = [&] { counter.bump(); };
                   }
                   // Sent again while it finds the queue still holding an
                   // earlier signal, which drops it.
                   bool ran = false;
                   for (int i = 0; i < 50 && !ran; ++i) {
                     kill(getpid(), SIGINT);
                     ran = counter.waitFor(1, 100ms);
                   }
                   if (!ran) return 2;

                   // A closed pipe is an error, not the end of the process.
                   int ends[2];
                   if (pipe(ends) != 0) return 3;
                   close(ends[0]);
                   if (write(ends[1], "x", 1) != -1 || errno != EPIPE) return 4;
                   return 0;
                 }),
                 0);
}

// Termination and hangup are not subscribed: they end the process by that
// signal, once the exit action has run, whichever thread they reach.
TEST(HandlerConcurrency, TermAndHupEndTheProcessAfterTheExitAction) {
  for (int sig : {SIGTERM, SIGHUP}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int status = runInChild([&] {
      close(ends[0]);
      StartListener();
      setExitAction([&] { (void)!write(ends[1], "x", 1); });
      std::thread([&] { kill(getpid(), sig); }).join();
      std::this_thread::sleep_for(30s);
      return 9;
    });
    close(ends[1]);
    char got = 0;
    EXPECT_EQ(read(ends[0], &got, 1), 1) << "the exit action did not run";
    close(ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

TEST(HandlerConcurrency, RegisteredActionRunsOncePerSignalOnTheListener) {
  const int status = runInChild([] {
    Counter counter;
    std::atomic<bool> onMainThread = false;
    const std::thread::id mainId = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(mutex);
      signals[SIGTERM] = [&] {
        onMainThread = onMainThread || std::this_thread::get_id() == mainId;
        getActionForSignal(SIGTERM);  // the registry is not locked meanwhile
        counter.bump();
      };
    }
    StartListener();
    for (int i = 1; i <= 3; ++i) {
      kill(getpid(), SIGTERM);
      if (!counter.waitFor(i)) return 10 + i;
    }
    std::this_thread::sleep_for(100ms);
    if (counter.get() != 3) return 20;
    if (onMainThread) return 21;
    // Only SIGTERM was subscribed: SIGINT keeps its default and ends the child.
    kill(getpid(), SIGINT);
    std::this_thread::sleep_for(5s);
    return 22;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// One signal waits in all, whatever its kind: the rest are dropped.
TEST(HandlerConcurrency, OneSignalWaitsWhileAnActionRuns) {
  expectExitCode(runInChild([] {
                   Counter counter;
                   std::mutex gate;
                   gate.lock();
                   std::atomic<bool> entered = false;
                   const SignalFunc action = [&] {
                     if (!entered.exchange(true)) {
                       std::lock_guard<std::mutex> wait(gate);
                     }
                     counter.bump();
                   };
                   {
                     std::lock_guard<std::mutex> lock(mutex);
                     for (int sig : {SIGHUP, SIGUSR1, SIGUSR2}) signals[sig] = action;
                   }
                   StartListener();
                   kill(getpid(), SIGHUP);
                   while (!entered) std::this_thread::sleep_for(1ms);
                   for (int sig : {SIGUSR1, SIGHUP, SIGUSR2, SIGHUP}) kill(getpid(), sig);
                   // The listener takes them all, and has queued or dropped
                   // each, while the action still runs.
                   if (!receiverIdle({SIGHUP, SIGUSR1, SIGUSR2})) return 4;
                   gate.unlock();
                   if (!counter.waitFor(2)) return 2;
                   std::this_thread::sleep_for(200ms);
                   return counter.get() == 2 ? 0 : 3;
                 }),
                 0);
}

}  // namespace
}  // namespace ravlo::handler
