/*
 * Runs retryDelay() over tables of attempts with a fixed time and chosen random numbers, so the
 * expected waits are exact and nothing sleeps. The first test asks only whether a retry follows,
 * the second checks the backoff's length, and the third checks how Retry-After replaces it. A
 * random number of 0.5 makes the spread 0.75 + 0.25 = 1, which leaves the backoff at whole
 * seconds.
 */
#include "net/retry.h"

#include <gtest/gtest.h>

namespace ravlo::net {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// 2015-10-21 07:28:00 GMT.
const Clock::time_point kNow = Clock::time_point(seconds(1445412480));

TEST(RetryDelay, WhatIsTriedAgain) {
  const Error refused{"connect: refused", ErrorKind::kNoResponse, Cut::kBeforeSent};
  const Error afterSent{"reset", ErrorKind::kNoResponse, Cut::kAfterSent};
  const Error cutBody{"unexpected EOF", ErrorKind::kReadBody, Cut::kAfterSent};
  // Its kind is the same as that of a refused connection; the cut kNone alone makes it final, even
  // for GET.
  const Error certificate{"tls: certificate", ErrorKind::kNoResponse, Cut::kNone};
  const Error hook{"写入文件失败", ErrorKind::kAborted, Cut::kNone};
  const Error source{"复制文件失败", ErrorKind::kBodySource, Cut::kNone};
  const struct {
    const char* method;
    const Error* failure;
    int status;
    bool refusal;
    bool again;
  } cases[] = {
      // Before the whole request went out: any method.
      {"POST", &refused, 0, false, true},
      {"DELETE", &refused, 0, false, true},
      {"GET", &refused, 0, false, true},
      // Once it may have reached the peer: GET only.
      {"POST", &afterSent, 0, false, false},
      {"DELETE", &afterSent, 0, false, false},
      {"GET", &afterSent, 0, false, true},
      {"GET", &cutBody, 0, false, true},
      // Never: certificates, the caller's own hooks and body source.
      {"GET", &certificate, 0, false, false},
      {"GET", &hook, 0, false, false},
      {"POST", &source, 0, false, false},
      // "Try later" replies: any method, unless the service refused.
      {"POST", nullptr, 503, false, true},
      {"DELETE", nullptr, 429, false, true},
      {"POST", nullptr, 503, true, false},
      // Server errors: GET only.
      {"GET", nullptr, 500, false, true},
      {"GET", nullptr, 502, false, true},
      {"GET", nullptr, 504, false, true},
      {"POST", nullptr, 502, false, false},
      {"DELETE", nullptr, 504, false, false},
      // Final replies.
      {"GET", nullptr, 200, false, false},
      {"GET", nullptr, 404, false, false},
      {"POST", nullptr, 400, false, false},
      {"GET", nullptr, 501, false, false},
  };
  for (const auto& c : cases) {
    const Attempt attempt{c.method, c.failure, c.status, "", c.refusal};
    const std::string what =
        std::string(c.method) + " " + (c.failure ? c.failure->text : std::to_string(c.status));
    // With none of 2 retries used, the outcome depends on the attempt alone.
    EXPECT_EQ(retryDelay(attempt, 0, 2, 0.5, kNow).has_value(), c.again) << what;
    // No retries left, or none allowed: never.
    EXPECT_FALSE(retryDelay(attempt, 2, 2, 0.5, kNow)) << what;
    // No retries allowed ends at the same test as all used up: 0 >= 0.
    EXPECT_FALSE(retryDelay(attempt, 0, 0, 0.5, kNow)) << what;
  }
}

TEST(RetryDelay, WaitsDoubleWithJitterUpToThirtySeconds) {
  const Error refused{"refused", ErrorKind::kNoResponse, Cut::kBeforeSent};
  // A failure before sending is repeated for POST too, and without a reply there is no
  // Retry-After, so each wait below is the backoff.
  const Attempt attempt{"POST", &refused, 0, "", false};
  const struct {
    // With 0.999999 the first wait is 1000 * 1.2499995 ms, cut to 1249. After 5 retries the base
    // is 32 s: 24 s at random 0, and 30 s, the cap, at 0.5. After 60 the base is still 32 s, hence
    // 24 s again.
    int retried;
    double random;
    Duration want;
  } cases[] = {
      {0, 0.5, seconds(1)},    {1, 0.5, seconds(2)},          {2, 0.5, seconds(4)},
      {0, 0.0, Duration(750)}, {0, 0.999999, Duration(1249)}, {4, 0.5, seconds(16)},
      {5, 0.0, seconds(24)},   {5, 0.5, seconds(30)},         {60, 0.0, seconds(24)},
  };
  for (const auto& c : cases) {
    // A limit of 100 retries keeps the row with 60 made from being turned down.
    EXPECT_EQ(retryDelay(attempt, c.retried, 100, c.random, kNow), c.want)
        << c.retried << " " << c.random;
  }
}

TEST(RetryDelay, RetryAfterIsHonouredUpToAMinute) {
  // With one retry made and random 0.5 the backoff is exactly 2 s, so a want of 2 s marks a header
  // that was not used. Dates count from kNow, 07:28:00: 07:28:10 is 10 s ahead, and 09:28:00, two
  // hours ahead, is lowered to 60 s.
  const struct {
    int status;
    const char* retryAfter;
    Duration want;
  } cases[] = {
      {503, "7", seconds(7)},
      {429, "0", seconds(0)},
      {503, " 3 ", seconds(3)},
      {503, "120", seconds(60)},
      {503, "99999999999999999999999", seconds(2)},  // not a number that fits: the backoff
      {503, "Wed, 21 Oct 2015 07:28:10 GMT", seconds(10)},
      {503, "Wed, 21 Oct 2015 07:20:00 GMT", seconds(0)},  // past
      {429, "Wed, 21 Oct 2015 09:28:00 GMT", seconds(60)},
      {503, "Wednesday, 21-Oct-15 07:28:10 GMT", seconds(2)},  // other date forms: the backoff
      {503, "soon", seconds(2)},
      {503, "-5", seconds(2)},
      {502, "7", seconds(2)},  // only a "try later" reply sets its wait
  };
  for (const auto& c : cases) {
    // GET lets the 502 row be retried at all; a POST would get no wait to compare. The omitted
    // refusal stays false, so 429 and 503 count as "try later".
    const Attempt attempt{"GET", nullptr, c.status, c.retryAfter};
    EXPECT_EQ(retryDelay(attempt, 1, 2, 0.5, kNow), c.want) << c.status << " " << c.retryAfter;
  }
}

}  // namespace
}  // namespace ravlo::net
