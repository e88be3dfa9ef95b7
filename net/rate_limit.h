// One cap on the rate of the bytes a run sends, shared by all its
// transfers: each takes its bytes from the cap before they leave.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ravlo::net {

// The time as the cap sees it, and its way of waiting; tests give their own.
struct RateClock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now;
  std::function<void(TimePoint until)> sleepUntil;
};

// The steady clock, and a real sleep.
RateClock steadyRateClock();

// A cap of bytesPerSecond on what its takers send together. Every take gets
// its turn in time right after the bytes granted before it, in the order the
// takes came, so transfers that keep taking share the rate evenly. A take
// is granted at most pieceBytes() at once, about a fiftieth of a second's
// worth, so that a transfer never waits long for its turn. A taker that
// comes late for its turn, by up to kCatchUp, still has it, so a late
// wake-up costs no time; longer pauses are not saved up, so after one at
// most kCatchUp's worth of bytes goes at once. Safe to use from many
// threads.
struct RateLimit {
  static constexpr std::chrono::milliseconds kCatchUp{100};

  RateLimit(std::uint64_t bytesPerSecond, RateClock clock);

  // Waits for the turn of up to WANT bytes (at least 1) and returns how many
  // may be sent now: WANT, or less when that is more than one piece.
  std::size_t take(std::size_t want);

  // Takes N bytes in as many turns as they need.
  void takeAll(std::uint64_t n);

  std::size_t pieceBytes() const { return piece_; }

 private:
  const std::uint64_t rate_;
  const std::size_t piece_;
  const RateClock clock_;
  std::mutex mutex_;
  RateClock::TimePoint next_{};  // when the bytes granted so far have had their time; guarded
};

}  // namespace ravlo::net
