// The bounded batch runner shared by the upload and delete batches.
//
// Every item gets one task; at most a given number of tasks (RAVLO_TRANSFERS,
// five unless set) run at any moment, on a pool of that many worker threads, so a batch of ten
// thousand items never starts ten thousand threads. A task that has to wait (before a retry) gives
// up its slot meanwhile: another worker takes it, and the waiting task takes a slot again before it
// goes on. Tasks post their outcome on a queue whose posting never waits; the calling thread prints
// each outcome as it arrives and returns once every task has finished. The calling thread can also
// be woken on a timer while it waits, to show how the batch is going.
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

#include "net/retry.h"

namespace ravlo {

// A first-in-first-out queue between threads: posting never waits, taking
// waits for a value.
template <class T>
class PostQueue {
 public:
  void post(T value) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
  }

  // The next value, waiting for one; nothing once DEADLINE (when given) has
  // passed without one.
  std::optional<T> take(std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
    std::unique_lock lock(mu_);
    const auto ready = [&] { return !items_.empty(); };
    if (!deadline) {
      ready_.wait(lock, ready);
    } else if (!ready_.wait_until(lock, *deadline, ready)) {
      return std::nullopt;
    }
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  bool empty() {
    std::lock_guard lock(mu_);
    return items_.empty();
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

// Runs on the calling thread whenever no outcome is waiting to be printed,
// and returns when to run it again should none arrive by then.
using BatchWake = std::function<std::chrono::steady_clock::time_point()>;

// Lets a task run WAIT without holding its slot, and take a slot back after.
using YieldSlot = std::function<void(const std::function<void()>& wait)>;

// YIELD around each wait before a retry of a request, counting each one in
// ATTEMPTS; ON_WAIT, when given, learns of the wait before it and again
// (with nothing) after it.
inline net::WaitAround countingAttempts(
    const YieldSlot& yield, int& attempts,
    std::function<void(const net::RetryWait* pause)> onWait = nullptr) {
  return [&yield, &attempts, onWait = std::move(onWait)](const net::RetryWait& pause,
                                                         const std::function<void()>& wait) {
    attempts++;
    if (onWait) onWait(&pause);
    yield(wait);
    if (onWait) onWait(nullptr);
  };
}

// The PLACES places of a batch, and its workers: each worker holds a place
// while it runs a task.
class BatchSlots {
 public:
  BatchSlots(std::size_t places, std::function<void()> work)
      : work_(std::move(work)), free_(places) {}

  // Takes a place, waiting while all are held.
  void acquire() {
    std::unique_lock lock(mu_);
    ++waiting_;
    freed_.wait(lock, [&] { return free_ > 0; });
    --waiting_;
    --free_;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    freed_.notify_one();
  }
  // Starts one more worker, unless one is already waiting for a place
  // (and will take the one being freed).
  void addWorker(bool workLeft) {
    std::lock_guard lock(mu_);
    if (workLeft && waiting_ == 0) workers_.emplace_back(work_);
  }
  void joinAll() {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
  }

 private:
  std::function<void()> work_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::size_t free_;
  std::size_t waiting_ = 0;
  std::vector<std::thread> workers_;
};

// Runs TASK once for every item, at most PLACES (at least 1) at a time. A task hands
// its outcome to the post function it receives, exactly once, and may go on
// cleaning up afterwards; it waits through the YieldSlot it receives. PRINT
// runs on the calling thread for each outcome, in the order they were
// posted; so does WAKE, when given, between them.
template <class Item, class Outcome>
void runBatch(const std::vector<Item>& items, std::size_t places,
              const std::function<void(const Item&, const std::function<void(Outcome)>&,
                                       const YieldSlot&)>& task,
              const std::function<void(const Outcome&)>& print, const BatchWake& wake = nullptr) {
  PostQueue<Outcome> outcomes;
  std::atomic<std::size_t> next{0};
  auto post = [&](Outcome outcome) { outcomes.post(std::move(outcome)); };
  std::function<void()> worker;
  BatchSlots slots(places, [&] { worker(); });
  const YieldSlot yield = [&](const std::function<void()>& wait) {
    slots.release();
    slots.addWorker(next.load() < items.size());
    wait();
    slots.acquire();
  };
  worker = [&] {
    for (;;) {
      slots.acquire();
      const std::size_t i = next.fetch_add(1);
      if (i >= items.size()) {
        slots.release();
        return;
      }
      task(items[i], post, yield);
      slots.release();
    }
  };

  for (std::size_t i = 0; i < std::min(places, items.size()); i++) slots.addWorker(true);

  // Every task posts exactly once, so the batch is printed once there have
  // been as many outcomes as items.
  for (std::size_t printed = 0; printed < items.size();) {
    // Outcomes already queued are printed together, without a wake between.
    std::optional<std::chrono::steady_clock::time_point> until;
    if (wake && outcomes.empty()) until = wake();
    if (auto outcome = outcomes.take(until)) {
      print(*outcome);
      printed++;
    }
  }
  // Finding the queue empty once more after the last outcome wakes it too.
  if (wake) wake();
  // Tasks may still be cleaning up after posting; none yields after posting,
  // so no worker is added from here on.
  slots.joinAll();
}

// The same for tasks that never wait.
template <class Item, class Outcome>
void runBatch(const std::vector<Item>& items, std::size_t places,
              const std::function<void(const Item&, const std::function<void(Outcome)>&)>& task,
              const std::function<void(const Outcome&)>& print, const BatchWake& wake = nullptr) {
  runBatch<Item, Outcome>(
      items, places,
      [&](const Item& item, const std::function<void(Outcome)>& post, const YieldSlot&) {
        task(item, post);
      },
      print, wake);
}

}  // namespace ravlo
