#include "client/progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/format.h"
#include "base/utf8.h"
#include "os/path.h"
#include "text/escape.h"
#include "text/width.h"

namespace ravlo {
namespace {

using namespace std::chrono_literals;

// The line is drawn at most this often, and first after this long, so that
// a batch that ends at once leaves no flash on the screen.
constexpr auto kRedrawEvery = 100ms;
// The rate is taken over the last few seconds.
constexpr auto kRateWindow = 5s;
constexpr auto kRateMinSpan = 500ms;
// Cells used when the terminal does not tell its width.
constexpr std::size_t kDefaultColumns = 80;

// SECONDS as "m:ss", or "h:mm:ss" from an hour on.
std::string clockTime(std::uint64_t seconds) {
  const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return format("%d:%02d:%02d", h, m, s);
  return format("%d:%02d", m, s);
}

}  // namespace

void ItemMeter::sized(std::uint64_t size) {
  if (unsized) {
    counters->unsized.fetch_sub(1, std::memory_order_relaxed);
    unsized = false;
  }
  const std::uint64_t total = counters->total.fetch_add(size - counted) + (size - counted);
  counted = size;
  if (size > 0 && size >= total - size) {
    const std::string* none = nullptr;
    counters->dominant.compare_exchange_strong(none, item);
  }
}

void ItemMeter::pausing(const net::RetryWait* pause) {
  std::lock_guard lock(counters->pausesMutex);
  std::erase_if(counters->pauses, [&](const RetryPause& p) { return p.item == item; });
  if (pause != nullptr) {
    counters->pauses.push_back(
        {item, std::chrono::steady_clock::now() + pause->delay, pause->retry, pause->retries});
  }
}

std::optional<StatusCounts::Retry> pendingRetry(UploadCounters& counters,
                                                std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(counters.pausesMutex);
  const auto& pauses = counters.pauses;
  if (pauses.empty() || pauses.size() < counters.running.load()) return std::nullopt;
  const RetryPause& soonest = *std::min_element(
      pauses.begin(), pauses.end(), [](const auto& a, const auto& b) { return a.until < b.until; });
  const auto left = std::chrono::ceil<std::chrono::seconds>(std::max(soonest.until, now) - now);
  return StatusCounts::Retry{soonest.retry, soonest.retries,
                             static_cast<std::uint64_t>(left.count())};
}

void ItemMeter::finish() {
  if (started) counters->running.fetch_sub(1);
  started = false;
  if (unsized) counters->unsized.fetch_sub(1, std::memory_order_relaxed);
  unsized = false;
  counters->total.fetch_add(sent - counted);
  counted = sent;
  const std::string* self = item;
  counters->dominant.compare_exchange_strong(self, nullptr);
}

bool progressWanted(const os::ErrTerminal& terminal, const Settings& settings) {
  return terminal.isTerminal && !settings.dumbTerminal && settings.progress;
}

std::string statusText(const StatusCounts& c, std::size_t cells, bool eastAsian) {
  std::string line = format("上传 %d/%d  ", c.doneItems, c.totalItems);
  line += humanBytes(static_cast<double>(std::min(c.sentBytes, c.totalBytes)));
  line += '/';
  line += humanBytes(static_cast<double>(c.totalBytes));
  if (c.retry) {
    line += format("  重试 %d/%d，%d 秒后", c.retry->retry, c.retry->retries, c.retry->seconds);
  } else {
    if (c.rate) line += "  " + humanBytes(*c.rate) + "/s";
    if (c.secondsLeft) line += "  剩余 " + clockTime(*c.secondsLeft);
  }
  if (!c.name.empty()) line += "  " + text::escapeText(c.name);
  line.resize(text::cutToWidth(line, cells, eastAsian).size());
  return line;
}

std::string redrawBytes(std::string_view text, std::size_t textCells, std::size_t shownCells,
                        bool vt) {
  std::string out = "\r";
  out += text;
  if (vt) {
    out += "\x1b[K";
  } else if (shownCells > textCells) {
    out.append(shownCells - textCells, ' ');
  }
  return out;
}

std::string eraseBytes(std::size_t shownCells, bool vt) {
  if (vt) return "\r\x1b[K";
  std::string out = "\r";
  out.append(shownCells, ' ');
  out += '\r';
  return out;
}

StatusOutput standardError() {
  return {os::errTerminal, [](std::string_view text) { os::writeErr(text); },
          std::chrono::steady_clock::now};
}

StatusLine::StatusLine(UploadCounters& counters, std::size_t items, const Settings& settings,
                       StatusOutput output)
    : counters_(counters),
      items_(items),
      output_(std::move(output)),
      eastAsian_(settings.eastAsian) {
  const os::ErrTerminal terminal = output_.terminal();
  on_ = progressWanted(terminal, settings) && settings.output == OutputMode::kText;
  vt_ = terminal.vt;
  due_ = output_.now() + kRedrawEvery;
}

void StatusLine::clear() {
  if (!visible_) return;
  output_.write(eraseBytes(shown_, vt_));
  visible_ = false;
  shown_ = 0;
}

StatusLine::Clock::time_point StatusLine::wake() {
  if (!on_) return Clock::time_point::max();
  // Once every item is done the line only waits to be erased: drawn again,
  // it would flash counts that are already old.
  if (done_ == items_) return due_;
  const auto now = output_.now();
  if (now >= due_) {
    update(now);
    show();
  } else if (!visible_ && !samples_.empty()) {
    // Below the result lines that took it away, with their items counted.
    if (lineDone_ != done_) update(now);
    show();
  }
  return due_;
}

void StatusLine::show() {
  output_.write(redrawBytes(line_, cells_, shown_, vt_));
  shown_ = cells_;
  visible_ = true;
}

void StatusLine::update(Clock::time_point now) {
  const std::uint64_t downloaded = counters_.downloaded.load(std::memory_order_relaxed);
  StatusCounts c;
  c.doneItems = lineDone_ = done_;
  c.totalItems = items_;
  c.sentBytes = counters_.sent.load(std::memory_order_relaxed) + downloaded;
  c.totalBytes = counters_.total.load(std::memory_order_relaxed) + downloaded;

  // The rate over the last few seconds; a new sample at most once a redraw period.
  if (samples_.empty() || now - samples_.back().first >= kRedrawEvery) {
    samples_.emplace_back(now, c.sentBytes);
  }
  while (samples_.size() > 2 && now - samples_[1].first >= kRateWindow) samples_.pop_front();
  const auto span = std::chrono::duration<double>(now - samples_.front().first).count();
  if (span >= std::chrono::duration<double>(kRateMinSpan).count()) {
    c.rate =
        static_cast<double>(c.sentBytes - std::min(c.sentBytes, samples_.front().second)) / span;
  }
  // The time left is only guessed once every item's size is known.
  if (c.rate && *c.rate > 0 && counters_.unsized.load(std::memory_order_relaxed) == 0) {
    const double left = static_cast<double>(c.totalBytes - std::min(c.sentBytes, c.totalBytes));
    c.secondsLeft = static_cast<std::uint64_t>(left / *c.rate + 0.5);
  }
  c.retry = pendingRetry(counters_, now);
  std::string name;
  if (const std::string* item = counters_.dominant.load()) name = os::baseName(*item);
  c.name = name;

  // The width is asked each time: the window may have been resized.
  const std::size_t known = output_.terminal().columns;
  const std::size_t columns = known > 0 ? known : kDefaultColumns;
  // The last column stays empty: writing into it makes some terminals wrap.
  line_ = statusText(c, columns - 1, eastAsian_);
  cells_ = text::displayWidth(line_, eastAsian_);
  due_ = now + kRedrawEvery;
}

}  // namespace ravlo
