#include "client/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

namespace ravlo {
namespace {

TEST(BatchConcurrency, EveryItemOnceAtMostPlacesAtATime) {
  const struct {
    std::size_t items, places;
  } cases[] = {{0, 5}, {1, 5}, {4, 5}, {12, 5}, {2000, 5}, {12, 1}, {40, 32}, {2000, 32}};
  for (const auto& c : cases) {
    const std::size_t n = c.items;
    std::vector<int> items(n);
    for (std::size_t i = 0; i < n; i++) items[i] = static_cast<int>(i);
    std::atomic<int> inFlight{0}, peak{0};
    std::vector<int> printed;
    // Only a runner that never fills its slots reaches this limit.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const int full = static_cast<int>(std::min(n, c.places));
    runBatch<int, int>(
        items, c.places,
        [&](const int& item, const std::function<void(int)>& post) {
          int now = ++inFlight;
          int seen = peak.load();
          while (now > seen && !peak.compare_exchange_weak(seen, now)) {
          }
          // Small batches hold their slot until as many items as can be are in
          // flight at once, however slowly threads start on a busy machine.
          while (n <= 40 && peak.load() < full && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          post(item);
          --inFlight;
        },
        [&](const int& outcome) { printed.push_back(outcome); });
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(printed, items) << n << " items";
    EXPECT_LE(peak.load(), static_cast<int>(c.places)) << n << " items";
    if (n <= 40) {
      EXPECT_EQ(peak.load(), full) << n << " items should fill as many slots as they can";
    }
  }
}

TEST(BatchConcurrency, ResultsArriveWhileOthersStillRun) {
  // The quick item's outcome is printed before the slow one has finished.
  // The slow one waits for that print (or gives up after a limit that only
  // a batch holding outcomes back would reach), so no start-up delay of a
  // busy machine can change the order.
  std::atomic<bool> slowDone{false}, quickPrinted{false};
  std::vector<std::string> order;
  runBatch<int, std::string>(
      {0, 1}, 5,
      [&](const int& item, const std::function<void(std::string)>& post) {
        if (item == 0) {
          const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!quickPrinted && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          slowDone = true;
          post("slow");
        } else {
          post("quick");
        }
      },
      [&](const std::string& outcome) {
        order.push_back(outcome);
        if (outcome == "quick") {
          EXPECT_FALSE(slowDone.load());
          quickPrinted = true;
        }
      });
  EXPECT_EQ(order, (std::vector<std::string>{"quick", "slow"}));
}

TEST(BatchConcurrency, WakesOnTheTimerWhileWaiting) {
  // The calling thread wakes every few milliseconds while the only task is
  // still busy, and prints its outcome afterwards.
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> released{false};
  int wakes = 0;
  std::vector<int> printed;
  runBatch<int, int>(
      {7}, 5,
      [&](const int& item, const std::function<void(int)>& post) {
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        post(item);
      },
      [&](const int& outcome) { printed.push_back(outcome); },
      [&] {
        wakes++;
        if (wakes == 3) released = true;
        return Clock::now() + std::chrono::milliseconds(5);
      });
  EXPECT_EQ(printed, std::vector<int>{7});
  EXPECT_GE(wakes, 3);
}

TEST(BatchConcurrency, AWaitingTaskLeavesItsSlotToAnother) {
  // Item 0 waits until the five others are all in flight at once, which
  // only happens if its slot went to one of them; the limit is reached only
  // by a runner that keeps the slot.
  std::atomic<int> inFlight{0}, peak{0}, othersRunning{0};
  std::atomic<bool> waited{false};
  std::vector<int> items = {0, 1, 2, 3, 4, 5};
  std::vector<int> printed;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto enter = [&] {
    int now = ++inFlight;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  };
  runBatch<int, int>(
      items, 5,
      [&](const int& item, const std::function<void(int)>& post, const YieldSlot& yield) {
        enter();
        if (item == 0) {
          --inFlight;  // counted out before its slot is given up
          yield([&] {
            while (othersRunning < 5 && std::chrono::steady_clock::now() < limit) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            waited = othersRunning == 5;
          });
          enter();
        } else {
          ++othersRunning;
          while (!waited && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
        post(item);
        --inFlight;
      },
      [&](const int& outcome) { printed.push_back(outcome); });
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(printed, items);
  EXPECT_TRUE(waited.load());
  EXPECT_LE(peak.load(), 5);
}

}  // namespace
}  // namespace ravlo
