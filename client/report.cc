/*
 * Counts the results of a batch and, in JSON mode, writes each one to standard output as it comes
 * in. Constructing a BatchReport fixes the output choices and starts the clock; the calls for
 * single items then add to the totals, and finish reads them, so it has to come last. The summary
 * for people goes to standard error, apart from the JSON lines. The counters have no lock.
 */
#include "client/report.h"

#include "base/format.h"
#include "client/progress.h"
#include "json/line.h"
#include "os/console.h"
#include "text/escape.h"

namespace ravlo {

std::string_view kindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::kRefused:
      return "refused";
    case FailureKind::kHttpStatus:
      return "http";
    case FailureKind::kNoReply:
      return "network";
    case FailureKind::kReplyTimeout:
      return "timeout";
    case FailureKind::kReadReply:
    case FailureKind::kUndecodable:
    case FailureKind::kNothingStored:
    case FailureKind::kIncomplete:
      return "reply";
    case FailureKind::kLocalFile:
      return "local";
    case FailureKind::kDownload:
      return "download";
    case FailureKind::kMismatch:
      return "digest";
    // Without a default label, a compiler can warn about a kind that has no case here.
    case FailureKind::kOther:
      break;
  }
  return "other";
}

BatchReport::BatchReport(const Settings& settings)
    : settings_(settings),
      json_(settings.output == OutputMode::kJson),
      terminalSummary_(progressWanted(os::errTerminal(), settings)),
      countSkipped_(!settings.exclude.empty()),
      dryRun_(settings.dryRun),
      start_(std::chrono::steady_clock::now()) {}

void BatchReport::succeeded(const std::string& item, std::string_view url, std::uint64_t bytes,
                            int attempts, std::string_view sha256,
                            std::optional<std::uint64_t> resumed) {
  ok_++;
  bytes_ += bytes;
  if (!json_) return;
  json::ObjectLine o;
  o.text("item", item).boolean("ok", true);
  // A deletion has no URL, and its byte count is left out along with it.
  if (!url.empty()) o.text("url", url).integer("bytes", static_cast<std::int64_t>(bytes));
  o.integer("attempts", attempts);
  if (!sha256.empty()) o.text("sha256", sha256);
  // A value of 0 is still written; only an absent one drops the key.
  if (resumed) o.integer("resumed", static_cast<std::int64_t>(*resumed));
  os::writeOut(o.line());
}

void BatchReport::failed(const std::string& item, const Failure& failure, int attempts) {
  failedItems_.emplace_back(item, failure.shownText());
  const HintCause cause = hintCause(failure);
  // The first failure sets the cause, and a different one turns it into kNone for good: causes A,
  // B, A leave A, kNone, kNone.
  cause_ = !cause_ || *cause_ == cause ? cause : HintCause::kNone;
  if (!json_) return;
  json::ObjectLine o;
  o.text("item", item).boolean("ok", false).text("error", failure.shownText());
  o.text("kind", kindName(failure.kind));
  if (failure.httpStatus != 0) o.integer("status", failure.httpStatus);
  o.integer("attempts", attempts);
  os::writeOut(o.line());
}

void BatchReport::skipped(const std::string& item) {
  skipped_++;
  if (json_) os::writeOut(json::ObjectLine().text("item", item).text("skipped", "excluded").line());
}

void BatchReport::wouldSend(const std::string& item, std::optional<std::uint64_t> size) {
  wouldSend_++;
  wouldBytes_ += size.value_or(0);
  if (!json_) return;
  json::ObjectLine o;
  o.text("item", item).boolean("dry_run", true);
  if (size) o.integer("size", static_cast<std::int64_t>(*size));
  os::writeOut(o.line());
}

void BatchReport::finish() {
  if (json_) {
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start_;
    json::ObjectLine o;
    o.open("summary")
        .integer("ok", static_cast<std::int64_t>(ok_))
        .integer("failed", static_cast<std::int64_t>(failedItems_.size()))
        .integer("bytes", static_cast<std::int64_t>(bytes_))
        .real("seconds", seconds.count());
    if (countSkipped_) o.integer("skipped", static_cast<std::int64_t>(skipped_));
    if (dryRun_) {
      o.boolean("dry_run", true)
          .integer("items", static_cast<std::int64_t>(wouldSend_))
          .integer("size", static_cast<std::int64_t>(wouldBytes_));
    }
    os::writeOut(o.line());
  }
  if (terminalSummary_ && !failedItems_.empty()) {
    os::writeErr(failureSummary(ok_ + failedItems_.size(), failedItems_));
    // Reading *cause_ relies on the check for failed items above, since failed() sets both
    // together. Skipped items don't count in ok_, so they don't hold back the hint.
    if (const std::string hint = hintLine(*cause_, settings_); !json_ && ok_ == 0 && !hint.empty())
      os::writeErr(hint + "\n");
  }
}

std::string failureSummary(std::size_t total,
                           const std::vector<std::pair<std::string, std::string>>& failed) {
  std::string out = format("\n%d/%d 项失败:\n", failed.size(), total);
  for (const auto& [item, text] : failed) {
    // A failure of several lines stays under its item, indented.
    std::string shown = text;
    // The search resumes among the blanks just inserted, beyond the new newline; finding that one
    // again would loop forever. In "a\nb" the newline is at 1, the search goes on from 4, and "b"
    // has moved to 6.
    for (std::size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 3))
      shown.replace(at, 1, "\n    ");
    // Only the name is escaped here. The failure text comes escaped from shownText, and a second
    // pass would also turn its line breaks into visible "\n".
    out += format("  %s: %s\n", text::escapeText(item), shown);
  }
  return out;
}

}  // namespace ravlo
