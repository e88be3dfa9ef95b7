#include "net/rate_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace ravlo::net {
namespace {

using std::chrono::nanoseconds;
using TimePoint = RateClock::TimePoint;
constexpr std::uint64_t kMiB = 1 << 20;

nanoseconds secondsOf(double s) {
  return nanoseconds(static_cast<std::int64_t>(s * 1e9));
}

// A clock moved only by the test. A sleep is not slept: it notes when the
// sleeper would wake, which is when its bytes start to leave.
struct TestClock {
  TimePoint now{};
  TimePoint woke{};
  RateClock clock() {
    return {[this] { return now; }, [this](TimePoint until) { woke = until; }};
  }
};

// One grant: when its bytes started to leave, and how many.
struct Grant {
  TimePoint start;
  std::size_t bytes;
};

// Transfers that each take WANT bytes at a time, over and over, each a
// microsecond after its previous turn came (its bytes handed on), and every
// other time LATE_EVERY_OTHER later still (a slow wake-up), until SECONDS
// have passed. Returns every grant, by transfer.
std::vector<std::vector<Grant>> runTransfers(RateLimit& limit, TestClock& t, int transfers,
                                             std::size_t want, double seconds,
                                             nanoseconds lateEveryOther = {}) {
  std::vector<std::vector<Grant>> grants(transfers);
  std::vector<TimePoint> ready(transfers, t.now);
  const TimePoint end = t.now + secondsOf(seconds);
  for (;;) {
    const auto next = std::min_element(ready.begin(), ready.end()) - ready.begin();
    if (ready[next] >= end) return grants;
    t.now = t.woke = ready[next];
    const std::size_t n = limit.take(want);
    grants[next].push_back({t.woke, n});
    const nanoseconds late = grants[next].size() % 2 == 0 ? lateEveryOther : nanoseconds{};
    ready[next] = t.woke + std::chrono::microseconds(1) + late;
  }
}

// The most bytes that started to leave within any WINDOW.
std::uint64_t mostInWindow(const std::vector<std::vector<Grant>>& byTransfer, nanoseconds window) {
  std::vector<Grant> all;
  for (const auto& g : byTransfer) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end(),
            [](const Grant& a, const Grant& b) { return a.start < b.start; });
  std::uint64_t most = 0, sum = 0;
  for (std::size_t lo = 0, hi = 0; lo < all.size(); sum -= all[lo++].bytes) {
    for (; hi < all.size() && all[hi].start < all[lo].start + window; hi++) sum += all[hi].bytes;
    most = std::max(most, sum);
  }
  return most;
}

std::uint64_t total(const std::vector<Grant>& grants) {
  std::uint64_t sum = 0;
  for (const Grant& g : grants) sum += g.bytes;
  return sum;
}

TEST(RateLimit, PiecesAreAFiftiethOfASecondWithinBounds) {
  TestClock t;
  EXPECT_EQ(RateLimit(10 * kMiB, t.clock()).pieceBytes(), 10 * kMiB / 50);
  EXPECT_EQ(RateLimit(1, t.clock()).pieceBytes(), 1u);
  EXPECT_EQ(RateLimit(100, t.clock()).pieceBytes(), 2u);
  EXPECT_EQ(RateLimit(1 << 30, t.clock()).pieceBytes(), 256u << 10);
  RateLimit limit(10 * kMiB, t.clock());
  EXPECT_EQ(limit.take(100), 100u);
  EXPECT_EQ(limit.take(1 << 20), limit.pieceBytes());
  EXPECT_EQ(limit.take(0), 1u);
}

// The sum of several transfers stays at the cap over every 10 s window,
// whether one transfer or five share it and whatever they ask for at once,
// and the cap is used: the transfers are not held below it.
TEST(RateLimit, SumOfTransfersHeldAtTheCap) {
  using std::chrono::milliseconds;
  const struct {
    int transfers;
    std::uint64_t rate;
    std::size_t want;
    nanoseconds late{};
  } cases[] = {{1, 10 * kMiB, 256 << 10},
               {5, 20 * kMiB, 256 << 10},
               {5, 2 * kMiB, 1000},
               {3, 1000, 64 << 10},
               {2, 7 * kMiB, 16 << 10},
               // Waking up 35 ms late every other piece of 20 ms loses nothing.
               {1, 10 * kMiB, 256 << 10, milliseconds(35)},
               {5, 20 * kMiB, 256 << 10, milliseconds(90)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.transfers << " transfers at " << c.rate);
    TestClock t;
    RateLimit limit(c.rate, t.clock());
    const auto grants = runTransfers(limit, t, c.transfers, c.want, 30, c.late);
    // Beyond the cap, at most a piece and a tenth of a second's catching up.
    const std::uint64_t over = limit.pieceBytes() + c.rate / 10;
    const std::uint64_t inTen = mostInWindow(grants, std::chrono::seconds(10));
    EXPECT_LE(inTen, c.rate * 10 + over);
    EXPECT_GE(inTen, c.rate * 10 - limit.pieceBytes());
    EXPECT_LE(mostInWindow(grants, std::chrono::seconds(1)), c.rate + over);
  }
}

// Transfers in flight together get even shares, within a piece each.
TEST(RateLimit, SharedEvenly) {
  TestClock t;
  RateLimit limit(20 * kMiB, t.clock());
  const auto grants = runTransfers(limit, t, 5, 256 << 10, 30);
  std::vector<std::uint64_t> sums;
  for (const auto& g : grants) sums.push_back(total(g));
  const auto [least, most] = std::minmax_element(sums.begin(), sums.end());
  EXPECT_LE(*most - *least, limit.pieceBytes());
  EXPECT_NEAR(static_cast<double>(*least), 20.0 * kMiB * 30 / 5, limit.pieceBytes());
}

// Time in which nobody sent is not saved up: after a pause the bytes leave
// at the rate again, after no more than the catch-up at once.
TEST(RateLimit, NoMoreThanTheCatchUpAfterAPause) {
  constexpr std::uint64_t kRate = 50 * 4096;  // pieces of 4096 bytes, 20 ms each
  TestClock t;
  RateLimit limit(kRate, t.clock());
  limit.takeAll(5 * kRate);
  t.now += std::chrono::seconds(100);
  const TimePoint resumed = t.now;
  t.woke = t.now;
  limit.takeAll(2 * kRate);
  // The first 5 pieces (100 ms) go at once, the last of the 100 pieces 94
  // pieces' time later.
  EXPECT_EQ(t.woke - resumed, std::chrono::milliseconds(20) * 99 - RateLimit::kCatchUp);
}

// Takes from many threads at once get turns that follow one another without
// gap or overlap: each starts where the one before it had its time.
TEST(RateLimitConcurrency, TurnsFromManyThreadsNeverOverlap) {
  constexpr std::uint64_t kRate = 3 * kMiB;
  thread_local TimePoint woke{};
  RateLimit limit(kRate, {[] { return TimePoint{}; }, [](TimePoint until) { woke = until; }});
  constexpr int kThreads = 4;
  std::vector<std::vector<Grant>> grants(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 2000; k++) {
        woke = TimePoint{};
        const std::size_t n = limit.take(1 + (k * 7919 + i * 104729) % (128 << 10));
        grants[i].push_back({woke, n});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<Grant> all;
  for (const auto& g : grants) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end(),
            [](const Grant& a, const Grant& b) { return a.start < b.start; });
  ASSERT_EQ(all.size(), 2000u * kThreads);
  EXPECT_EQ(all.front().start, TimePoint{});
  for (std::size_t k = 1; k < all.size(); k++) {
    const nanoseconds length(all[k - 1].bytes * 1000000000ull / kRate);
    ASSERT_EQ(all[k].start, all[k - 1].start + length) << k;
  }
}

}  // namespace
}  // namespace ravlo::net
