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
// "refused", "http", "network", "timeout", "reply", "local", "download",
// "digest".
std::string_view kindName(FailureKind kind);

// Follows one upload or delete batch, on the thread that prints its results.
class BatchReport {
 public:
  explicit BatchReport(const Settings& settings);

  bool json() const { return json_; }
  // ITEM succeeded: stored at URL (empty for a deletion) with BYTES sent.
  // ATTEMPTS counts the item's requests with their retries (1: none retried).
  // SHA256, when not empty, is the stored file's verified digest; RESUMED,
  // when given, the bytes an earlier run had sent.
  void succeeded(const std::string& item, std::string_view url, std::uint64_t bytes,
                 int attempts = 1, std::string_view sha256 = {},
                 std::optional<std::uint64_t> resumed = std::nullopt);
  // ITEM failed as FAILURE says, after ATTEMPTS as above.
  void failed(const std::string& item, const Failure& failure, int attempts = 1);
  // ITEM, met in a walk, was left out by RAVLO_EXCLUDE.
  void skipped(const std::string& item);
  // ITEM would be sent in a dry run; SIZE is its size, when known.
  void wouldSend(const std::string& item, std::optional<std::uint64_t> size);
  // After the last item: the summary object in JSON mode, and on a terminal
  // that shows status lines, how many items failed and why, then in text
  // mode a hint when every item failed for one cause that has one.
  void finish();
  std::size_t failures() const { return failedItems_.size(); }

 private:
  const Settings& settings_;
  bool json_;
  bool terminalSummary_;
  bool countSkipped_;  // RAVLO_EXCLUDE is set
  bool dryRun_;
  std::size_t skipped_ = 0;
  std::size_t wouldSend_ = 0;
  std::uint64_t wouldBytes_ = 0;
  std::optional<HintCause> cause_;  // shared by every failure so far
  std::chrono::steady_clock::time_point start_;
  std::size_t ok_ = 0;
  std::uint64_t bytes_ = 0;
  std::vector<std::pair<std::string, std::string>> failedItems_;  // item, failure text
};

// The failure summary for people: how many of TOTAL items failed, then one
// line per failed item with its name, escaped as result lines are, and its
// failure text as shown (Failure::shownText).
std::string failureSummary(std::size_t total,
                           const std::vector<std::pair<std::string, std::string>>& failed);

}  // namespace ravlo
