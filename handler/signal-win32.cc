#include <windows.h>

#include <condition_variable>
#include <thread>

#include "handler/signal.h"

namespace ravlo::handler {
namespace {

// The two signals console events turn into.
constexpr int kInterrupt = 2;
constexpr int kTermination = 15;

// The listener's queue, with room for one signal, and its subscription.
struct SignalQueue {
  std::mutex m;
  std::condition_variable cv;
  bool interrupt = false;
  bool termination = false;
  int slot = 0;  // 0: empty
};

// Never destroyed: the console handler and the listener may still use it
// while static objects are torn down at exit.
SignalQueue& queue() {
  static SignalQueue* q = new SignalQueue;
  return *q;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  int sig;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = kInterrupt;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = kTermination;
      break;
    default:
      return FALSE;
  }
  SignalQueue& q = queue();
  {
    std::lock_guard<std::mutex> lock(q.m);
    if (!(sig == kInterrupt ? q.interrupt : q.termination)) return FALSE;  // default handling
    if (q.slot == 0) {
      q.slot = sig;
      q.cv.notify_one();
    }  // else dropped: one signal is already waiting
  }
  // Returning from a close, logoff or shutdown event ends the process, so
  // this thread waits here until the system ends it.
  if (sig == kTermination) Sleep(INFINITE);
  return TRUE;
}

// Console events reach the handler from start-up on; until the listener
// subscribes, they get the default handling.
[[maybe_unused]] const bool installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;

void listen() {
  SignalQueue& q = queue();
  const std::vector<int> sigs = getRegisteredSignals();
  {
    std::lock_guard<std::mutex> lock(q.m);
    for (int sig : sigs) {
      q.interrupt = q.interrupt || sig == kInterrupt;
      q.termination = q.termination || sig == kTermination;
    }
    if (sigs.empty()) q.interrupt = q.termination = true;  // every signal
  }
  for (;;) {
    int sig;
    {
      std::unique_lock<std::mutex> lock(q.m);
      q.cv.wait(lock, [&] { return q.slot != 0; });
      sig = q.slot;
      q.slot = 0;
    }
    auto [action, exists] = getActionForSignal(sig);
    if (exists) action();
  }
}

}  // namespace

void StartListener() {
  std::thread(listen).detach();
}

// The console's close, logoff and shutdown events are held by the listener
// until the system ends the process; nothing runs then.
void setExitAction(SignalFunc) {}

}  // namespace ravlo::handler
