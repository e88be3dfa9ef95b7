#include "net/rate_limit.h"

#include <algorithm>
#include <thread>

namespace ravlo::net {
namespace {

// A piece is a fiftieth of a second's bytes, at least one byte (so the turns
// of a tiny cap are no more than a second apart) and at most 256 KiB (more
// would only cost memory).
constexpr std::uint64_t kPiecesPerSecond = 50;
constexpr std::uint64_t kMinPiece = 1;
constexpr std::uint64_t kMaxPiece = 256 << 10;

}  // namespace

RateClock steadyRateClock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](RateClock::TimePoint until) { std::this_thread::sleep_until(until); }};
}

RateLimit::RateLimit(std::uint64_t bytesPerSecond, RateClock clock)
    : rate_(std::max<std::uint64_t>(bytesPerSecond, 1)),
      piece_(static_cast<std::size_t>(std::clamp(rate_ / kPiecesPerSecond, kMinPiece, kMaxPiece))),
      clock_(std::move(clock)) {}

std::size_t RateLimit::take(std::size_t want) {
  const std::size_t n = std::clamp<std::size_t>(want, 1, piece_);
  // The piece's time at the rate; a piece is small enough not to overflow.
  const std::chrono::nanoseconds length(static_cast<std::int64_t>(n * 1000000000ull / rate_));
  RateClock::TimePoint turn;
  const RateClock::TimePoint now = clock_.now();
  {
    std::lock_guard lock(mutex_);
    turn = std::max(now - kCatchUp, next_);
    next_ = turn + length;
  }
  if (turn > now) clock_.sleepUntil(turn);
  return n;
}

void RateLimit::takeAll(std::uint64_t n) {
  while (n > 0) n -= take(static_cast<std::size_t>(std::min<std::uint64_t>(n, piece_)));
}

}  // namespace ravlo::net
