#include <pthread.h>
#include <signal.h>

#include <thread>

#include "handler/signal.h"

namespace ravlo::handler {
namespace {

// What a subscription to every signal covers here: the interrupt, the
// termination and the hangup of a closed terminal. SIGQUIT keeps its default
// so that Ctrl+\ still ends a stuck run.
constexpr int kAllSignals[] = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void listen(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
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
  // Blocked here, the signals stay pending for sigwait on the listener; the
  // pending set holds at most one of each, like a queue of one. Threads
  // started from now on inherit the mask.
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
  std::thread(listen, set).detach();
}

}  // namespace ravlo::handler
