// What a batch reports besides its human lines: one JSON object per item
// and a closing summary object when the run asks for JSON, the count of
// failures for the exit status, and a failure summary on standard error for
// people at a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/hints.h"
#include "client/outcome.h"
#include "client/settings.h"

namespace ravlo {

// The machine-readable name of a failure kind, one of a small fixed set:
// "refused", "http", "network", "timeout", "reply", "local", "download".
std::string_view kindName(FailureKind kind);

// Follows one upload or delete batch, on the thread that prints its results.
class BatchReport {
 public:
  explicit BatchReport(const Settings& settings);

  bool json() const { return json_; }
  // ITEM succeeded: stored at URL (empty for a deletion) with BYTES sent.
  // ATTEMPTS counts the item's requests with their retries (1: none retried).
  void succeeded(const std::string& item, std::string_view url, std::uint64_t bytes,
                 int attempts = 1);
  // ITEM failed as FAILURE says, after ATTEMPTS as above.
  void failed(const std::string& item, const Failure& failure, int attempts = 1);
  // After the last item: the summary object in JSON mode, and on a terminal
  // that shows status lines, how many items failed and why, then in text
  // mode a hint when every item failed for one cause that has one.
  void finish();
  std::size_t failures() const { return failedItems_.size(); }

 private:
  const Settings& settings_;
  bool json_;
  bool terminalSummary_;
  std::optional<HintCause> cause_;  // shared by every failure so far
  std::chrono::steady_clock::time_point start_;
  std::size_t ok_ = 0;
  std::uint64_t bytes_ = 0;
  std::vector<std::pair<std::string, std::string>> failedItems_;  // item, failure text
};

// The failure summary for people: how many of TOTAL items failed, then one
// line per failed item with its name and its failure text.
std::string failureSummary(std::size_t total,
                           const std::vector<std::pair<std::string, std::string>>& failed);

}  // namespace ravlo
