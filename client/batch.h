// The bounded batch runner shared by the upload and delete batches.
//
// Every item gets one task; at most kInFlight tasks run at any moment, on a
// pool of that many worker threads, so a batch of ten thousand items never
// starts ten thousand threads. Tasks post their outcome on a queue whose
// posting never waits; the calling thread prints each outcome as it arrives
// and returns once every task has finished. The calling thread can also be
// woken on a timer while it waits, to show how the batch is going.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ravlo {

inline constexpr std::size_t kInFlight = 5;

// A first-in-first-out queue that one side closes once all posting is done.
template <class T>
class ResultQueue {
 public:
  void post(T value) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // The next value, or nothing once the queue is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take();
  }

  // Like receive(), but gives up at DEADLINE: then it returns nothing and
  // sets TIMED_OUT.
  std::optional<T> receiveUntil(std::chrono::steady_clock::time_point deadline, bool& timedOut) {
    std::unique_lock lock(mu_);
    timedOut = !ready_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); });
    return take();
  }

  bool empty() {
    std::lock_guard lock(mu_);
    return items_.empty();
  }

 private:
  std::optional<T> take() {
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

// Runs on the calling thread whenever no outcome is waiting to be printed,
// and returns when to run it again should none arrive by then.
using BatchWake = std::function<std::chrono::steady_clock::time_point()>;

// Runs TASK once for every item, at most kInFlight at a time. A task hands
// its outcome to the post function it receives, exactly once, and may go on
// cleaning up afterwards. PRINT runs on the calling thread for each outcome,
// in the order they were posted; so does WAKE, when given, between them.
template <class Item, class Outcome>
void runBatch(const std::vector<Item>& items,
              const std::function<void(const Item&, const std::function<void(Outcome)>&)>& task,
              const std::function<void(const Outcome&)>& print, const BatchWake& wake = nullptr) {
  ResultQueue<Outcome> results;
  std::atomic<std::size_t> next{0};
  auto post = [&](Outcome outcome) { results.post(std::move(outcome)); };
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < items.size();) task(items[i], post);
  };

  std::size_t count = std::min(kInFlight, items.size());
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; i++) workers.emplace_back(worker);
  // The closer: once every worker is done, nothing more can be posted.
  std::thread closer([&] {
    for (auto& w : workers) w.join();
    results.close();
  });

  if (!wake) {
    while (auto outcome = results.receive()) print(*outcome);
  } else {
    for (bool timedOut = false;;) {
      // Outcomes already queued are printed together, without a wake between.
      const auto until = results.empty() ? wake() : std::chrono::steady_clock::now();
      if (auto outcome = results.receiveUntil(until, timedOut)) {
        print(*outcome);
      } else if (!timedOut) {
        break;
      }
    }
  }
  closer.join();
}

}  // namespace ravlo
