#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "handler/signal.h"

namespace ravlo::handler {
namespace {

// What a subscription to every signal covers here: the interrupt, the
// termination and the hangup of a closed terminal. SIGQUIT keeps its default
// so that Ctrl+\ still ends a stuck run.
constexpr int kAllSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The listener's queue: room for one waiting signal, 0 when empty.
std::atomic<int> waiting{0};

// Takes each subscribed signal as it arrives and hands it to the queue
// without waiting; a signal that finds the queue full is dropped, so while
// an action runs at most one further signal, of whatever kind, waits.
[[noreturn]] void receive(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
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
  // Blocked here, the signals stay pending for sigwait in the receiving
  // thread. Threads started from now on inherit the mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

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
  std::thread(receive, set).detach();
}

}  // namespace ravlo::handler
