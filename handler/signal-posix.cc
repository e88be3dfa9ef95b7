#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "handler/signal.h"

namespace ravlo::handler {
namespace {

// What a subscription to every signal covers here: the interrupt alone.
// The termination and the hangup of a closed terminal end the program, so
// that kill, timeout and service managers can stop it, and SIGQUIT keeps its
// default so that Ctrl+\ still ends a stuck run.
constexpr int kAllSignals[] = {SIGINT};

// The signals that end the process when no subscription covers them; the
// exit action runs first.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP};

// The listener's queue: room for one waiting signal, 0 when empty.
std::atomic<int> waiting{0};

// Held while the exit action is set or runs; never released once it ran.
std::mutex exitMutex;
SignalFunc exitAction;

// Runs the exit action, then ends the process by SIG itself, so that the
// parent sees the signal (a shell's 128 + SIG).
[[noreturn]] void end(int sig) {
  exitMutex.lock();
  if (exitAction) exitAction();
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the default action ends the process
}

// Takes each subscribed signal as it arrives and hands it to the queue
// without waiting; a signal that finds the queue full is dropped, so while
// an action runs at most one further signal, of whatever kind, waits. An
// ending signal ends the process.
[[noreturn]] void receive(sigset_t set, sigset_t ending) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sigismember(&ending, sig)) end(sig);
    int empty = 0;
    if (waiting.compare_exchange_strong(empty, sig)) waiting.notify_one();
  }
}

[[noreturn]] void listen() {
  for (;;) {
    waiting.wait(0);
    const int sig = waiting.exchange(0);
    auto [action, exists] = getActionForSignal(sig);
    if (exists) action();
  }
}

}  // namespace

void StartListener() {
  sigset_t set;
  sigemptyset(&set);
  const std::vector<int> sigs = getRegisteredSignals();
  if (sigs.empty()) {
    for (int sig : kAllSignals) sigaddset(&set, sig);
  } else {
    for (int sig : sigs) sigaddset(&set, sig);
  }
  // The ending signals not subscribed are taken too, to end the process.
  sigset_t ending, taken = set;
  sigemptyset(&ending);
  for (int sig : kEndingSignals) {
    if (sigismember(&set, sig)) continue;
    sigaddset(&ending, sig);
    sigaddset(&taken, sig);
  }
  // Blocked here, the signals stay pending for sigwait in the receiving
  // thread. Threads started from now on inherit the mask.
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);

  // A write to a closed pipe or socket then fails instead of ending the
  // process. A subscribed SIGPIPE stays blocked instead: ignoring it would
  // discard it before the listener could take it.
  if (!sigismember(&set, SIGPIPE)) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
  std::thread(listen).detach();
  std::thread(receive, taken, ending).detach();
}

void setExitAction(SignalFunc action) {
  std::lock_guard<std::mutex> lock(exitMutex);
  exitAction = std::move(action);
}

}  // namespace ravlo::handler
