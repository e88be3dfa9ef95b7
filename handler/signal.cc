/*
 * Hands out copies of what the signal registry holds, so callers work with them after the lock is
 * released.
 */
#include "handler/signal.h"

namespace ravlo::handler {

std::map<int, SignalFunc> signals;
std::mutex mutex;

std::vector<int> getRegisteredSignals() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<int> sigs;
  sigs.reserve(signals.size());
  for (const auto& entry : signals) sigs.push_back(entry.first);
  return sigs;
}

std::pair<SignalFunc, bool> getActionForSignal(int sig) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = signals.find(sig);
  if (it == signals.end()) return {SignalFunc(), false};
  // The copied action stays callable even if its entry is replaced or erased meanwhile.
  return {it->second, true};
}

}  // namespace ravlo::handler
