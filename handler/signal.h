// A listener that runs registered actions when the process receives signals.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ravlo::handler {

// An action run on the listener thread when its signal arrives.
using SignalFunc = std::function<void()>;

// The registry: signal number to action, never an empty action. It starts
// empty. Whoever adds or replaces an entry holds `mutex` while writing, and
// must do so before StartListener() for the signal to be subscribed.
extern std::map<int, SignalFunc> signals;

// Guards every access to `signals`.
extern std::mutex mutex;

// A new list of the registered signal numbers, copied under `mutex`.
std::vector<int> getRegisteredSignals();

// The action registered for SIG and true, or an empty action and false.
std::pair<SignalFunc, bool> getActionForSignal(int sig);

// Starts the listener thread and returns without waiting for it. The thread
// subscribes to the registered signals, or to every signal the platform
// delivers when none are registered (on POSIX the interrupt, SIGINT; on
// Windows the interrupt and the termination), then runs the action of each
// signal it receives, one at a time, with no lock held; a signal without an
// action is ignored. While an action runs at most one further signal waits
// and later ones are dropped. The thread never ends and never keeps the
// process alive. Call it once, before starting other threads: on POSIX it
// blocks the subscribed signals in the calling thread so that threads
// started later leave them to the listener. On POSIX SIGTERM and SIGHUP,
// unless subscribed, end the process by that signal once the exit action
// has run. SIGPIPE is ignored process-wide, so writing to a closed pipe never
// ends the process.
void StartListener();

// Sets the action run on the listener thread just before SIGTERM or SIGHUP
// ends the process (POSIX only); an empty one clears it. Setting waits for
// a running exit action, so whatever the old action uses may go once this
// returns.
void setExitAction(SignalFunc action);

}  // namespace ravlo::handler
