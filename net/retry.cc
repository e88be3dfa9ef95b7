/*
 * Decides whether an attempt is repeated and after how long, and carries out the wait.
 * retryDelay() works from its arguments alone, the time and the random number included, so equal
 * arguments give equal waits. It takes the wait from parseRetryAfter() for a "try later" reply
 * with a readable header, else from a doubling backoff. retryRandom() supplies the random number,
 * and waitBeforeRetry() does the sleeping.
 */
#include "net/retry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <thread>

#include "base/ascii.h"

namespace ravlo::net {
namespace {

constexpr Duration kMaxBackoff = std::chrono::seconds(30);
constexpr Duration kMaxRetryAfter = std::chrono::seconds(60);

bool isSafeMethod(std::string_view method) {
  return method == "GET" || method == "HEAD";
}

// The digits of TEXT as a number up to LIMIT; nothing for any other text.
std::optional<std::int64_t> digits(std::string_view text, std::int64_t limit) {
  auto n = parseDecimal(text);
  if (!n) return std::nullopt;
  // A larger number is lowered to LIMIT, not refused, so callers that need a range must check it
  // themselves, as parseIMFDate() does.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*n, limit));
}

// Days from 1970-01-01 to the civil date Y-M-D.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years start in March here, which puts the leap day at a year's end; January and February count
  // to the year before. 1970-01-01 becomes year 1969, day 306: era 4, yoe 369, doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are shifted to round down: -1 gives era
  // -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as seconds since 1970.
std::optional<std::int64_t> parseIMFDate(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Www, DD Mon YYYY HH:MM:SS GMT"
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  const auto day = digits(s.substr(5, 2), 99);
  const auto year = digits(s.substr(12, 4), 9999);
  const auto hour = digits(s.substr(17, 2), 99);
  const auto minute = digits(s.substr(20, 2), 99);
  const auto second = digits(s.substr(23, 2), 99);
  const auto month = std::find(kMonths.begin(), kMonths.end(), s.substr(8, 3));
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!day || !year || !hour || !minute || !second || month == kMonths.end() || *day < 1 ||
      *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const int m = static_cast<int>(month - kMonths.begin()) + 1;
  return daysFromCivil(*year, m, static_cast<int>(*day)) * 86400 + *hour * 3600 + *minute * 60 +
         *second;
}

}  // namespace

std::optional<Duration> parseRetryAfter(std::string_view value,
                                        std::chrono::system_clock::time_point now) {
  value = trimSpaceASCII(value);
  // The limit of 2^30 seconds keeps the conversion to milliseconds far from overflow. The 60 s cap
  // is applied by retryDelay(), not here.
  if (auto seconds = digits(value, 1 << 30)) return std::chrono::seconds(*seconds);
  auto at = parseIMFDate(value);
  if (!at) return std::nullopt;
  const auto nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::chrono::seconds(std::max<std::int64_t>(0, *at - nowSeconds));
}

std::optional<Duration> retryDelay(const Attempt& attempt, int retried, int retries, double random,
                                   std::chrono::system_clock::time_point now) {
  if (retried >= retries) return std::nullopt;
  const bool safe = isSafeMethod(attempt.method);
  bool again = false;
  bool tryLater = false;
  if (attempt.failure != nullptr) {
    const Error& e = *attempt.failure;
    // The kind is tested besides the cut because exchange() sets a cut on reply timeouts too;
    // their kind, kReplyTimeout, keeps them from being repeated.
    const bool exchangeFailed = e.kind == ErrorKind::kNoResponse || e.kind == ErrorKind::kReadBody;
    again = exchangeFailed && (e.cut == Cut::kBeforeSent || (e.cut == Cut::kAfterSent && safe));
  } else {
    // 503 and 429 are absent from the list for safe methods below, so a refusal with either status
    // is final for GET as well.
    tryLater = (attempt.status == 429 || attempt.status == 503) && !attempt.refusal;
    again = tryLater ||
            (safe && (attempt.status == 500 || attempt.status == 502 || attempt.status == 504));
  }
  if (!again) return std::nullopt;

  if (tryLater) {
    // This wait gets no random spread, and "0" means an immediate retry. An unreadable value falls
    // through to the backoff.
    if (auto wait = parseRetryAfter(attempt.retryAfter, now)) {
      return std::min<Duration>(*wait, kMaxRetryAfter);
    }
  }
  // The shift stops at 5, so a large RETRIED can't overflow it. The resulting 32 s is capped only
  // after the spread: at RANDOM 0 it gives 32 * 0.75 = 24 s, at 0.5 it is cut to 30 s.
  const Duration base = std::chrono::seconds(1LL << std::min(retried, 5));
  const double spread = 0.75 + 0.5 * std::clamp(random, 0.0, 1.0);
  const auto jittered = Duration(static_cast<std::int64_t>(base.count() * spread));
  return std::min(jittered, kMaxBackoff);
}

double retryRandom(const RetryPolicy& policy) {
  if (policy.random) return policy.random();
  // One engine per thread, since threads can't draw from a shared one without a lock.
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

void waitBeforeRetry(const RetryPolicy& policy, const RetryWait& pause, const WaitAround& around) {
  const auto sleep = [&] {
    if (policy.sleep) {
      policy.sleep(pause.delay);
    } else {
      std::this_thread::sleep_for(pause.delay);
    }
  };
  // AROUND has to call the wait it is given, or no pause happens. That function refers to this
  // call's locals, so it must not be kept after AROUND returns.
  if (around) {
    around(pause, sleep);
  } else {
    sleep();
  }
}

}  // namespace ravlo::net
