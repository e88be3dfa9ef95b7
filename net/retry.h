// When an HTTP request is sent again after a failure, and how long to wait
// first. A request is repeated only where that can't store or delete
// anything twice: when the failure came before the peer could have had the
// whole request, on a "try later" reply, and for GET on any passing fault.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace ravlo::net {

using Duration = std::chrono::milliseconds;

// How the client waits before a retry, and how many it makes.
struct RetryPolicy {
  int retries = 0;  // extra attempts per request; 0: every request is sent once
  // Waits D; tests record the waits instead of sleeping.
  std::function<void(Duration d)> sleep;
  // A number in [0, 1) that spreads the waits of many clients apart.
  std::function<double()> random;
};

// A wait before a retry: how long, and which retry of how many follows it.
struct RetryWait {
  Duration delay{};
  int retry = 0;  // 1 for the first retry
  int retries = 0;
};

// Called around each wait before a retry with what the wait is and the wait
// itself, so a caller can give up what it holds meanwhile (a batch slot) and
// take it back after, and tell people about it.
using WaitAround = std::function<void(const RetryWait& pause, const std::function<void()>& wait)>;

// A number in [0, 1) from POLICY's random, else from the system's.
double retryRandom(const RetryPolicy& policy);

// Waits PAUSE's delay with POLICY's sleep (else the system's), run through
// AROUND when given.
void waitBeforeRetry(const RetryPolicy& policy, const RetryWait& pause, const WaitAround& around);

// What one attempt of an exchange came to.
struct Attempt {
  std::string_view method;
  const Error* failure = nullptr;  // how the exchange failed; null when a reply arrived
  int status = 0;                  // the reply's status, when one arrived
  std::string_view retryAfter;     // the reply's Retry-After
  bool refusal = false;            // the reply is the service's own refusal
};

// How long to wait before trying ATTEMPT's request again after RETRIED
// retries, or nothing when it is not tried again: when RETRIED has reached
// RETRIES, or the failure is not a passing one (see the Cut of Error), or
// the reply is final. Retried, for any method: a failure before the whole
// request went out, and 429 and 503 replies that are not refusals. For GET
// and HEAD also: a failure after it, and 500, 502 and 504. The wait is a
// 429's or 503's Retry-After (seconds or an HTTP date) up to 60 s, else
// 1 s, 2 s, 4 s ... up to 30 s, spread by ±25 % with RANDOM in [0, 1).
std::optional<Duration> retryDelay(const Attempt& attempt, int retried, int retries, double random,
                                   std::chrono::system_clock::time_point now);

// A Retry-After value as a wait from NOW: whole seconds, or an HTTP date
// (an IMF-fixdate such as "Sun, 06 Nov 1994 08:49:37 GMT"; a past one is 0).
// Nothing for anything else.
std::optional<Duration> parseRetryAfter(std::string_view value,
                                        std::chrono::system_clock::time_point now);

}  // namespace ravlo::net
