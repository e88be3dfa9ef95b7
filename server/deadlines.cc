#include "server/deadlines.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace ravlo::server {
namespace {

using Clock = std::chrono::steady_clock;

// How often the sweeper looks when no deadline is nearer.
constexpr auto kIdleSweep = std::chrono::seconds(1);

void sweep(HeadDeadlines& d) {
  std::unique_lock lock(d.mutex);
  while (!d.stopping) {
    auto now = Clock::now();
    auto next = now + kIdleSweep;
    for (auto& [key, w] : d.connections) {
      if (!w.waiting) continue;
      if (w.deadline <= now) {
        // Bytes that wait unread were sent in time: the service is the one
        // behind (the connection's thread busy with another request).
        int unread = 0;
        if (ioctl(w.fd, FIONREAD, &unread) == 0 && unread > 0) {
          w.deadline = now + d.limit;
        } else {
          // The HTTP layer sees the connection end and closes it; the
          // socket stays open until then, so FD cannot name another
          // connection yet.
          shutdown(w.fd, SHUT_RDWR);
          w.waiting = false;
          continue;
        }
      }
      if (w.deadline < next) next = w.deadline;
    }
    d.wake.wait_until(lock, next);
  }
}

void setDeadline(HeadDeadlines& d, const void* key, bool waiting) {
  std::lock_guard lock(d.mutex);
  auto it = d.connections.find(key);
  if (it == d.connections.end()) return;
  it->second.waiting = waiting;
  it->second.deadline = Clock::now() + d.limit;
}

}  // namespace

void startDeadlines(HeadDeadlines& d, Clock::duration limit) {
  d.limit = limit;
  d.stopping = false;
  d.sweeper = std::thread([&d] { sweep(d); });
}

void stopDeadlines(HeadDeadlines& d) {
  {
    std::lock_guard lock(d.mutex);
    d.stopping = true;
    d.connections.clear();
  }
  d.wake.notify_all();
  if (d.sweeper.joinable()) d.sweeper.join();
}

void watchConnection(HeadDeadlines& d, const void* key, int fd) {
  std::lock_guard lock(d.mutex);
  d.connections[key] = {fd, Clock::now() + d.limit, true};
}

void headArrived(HeadDeadlines& d, const void* key) {
  setDeadline(d, key, false);
}

void replyDone(HeadDeadlines& d, const void* key) {
  setDeadline(d, key, true);
}

void forgetConnection(HeadDeadlines& d, const void* key) {
  std::lock_guard lock(d.mutex);
  d.connections.erase(key);
}

}  // namespace ravlo::server
