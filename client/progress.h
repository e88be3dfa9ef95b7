// The status line an upload batch keeps on standard error while it runs on
// a terminal: items finished, bytes sent, the rate, the time left and the
// name of an item that makes up most of the batch. Standard output never
// sees it: it is erased before every result line and drawn again below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/settings.h"
#include "net/retry.h"
#include "os/console.h"

namespace ravlo {

// An item waiting before a retry.
struct RetryPause {
  const std::string* item = nullptr;
  std::chrono::steady_clock::time_point until{};
  int retry = 0;  // the retry that follows, of RETRIES
  int retries = 0;
};

// What the item tasks share with the status line. A task adds to it once
// per chunk of data; the main thread only reads it.
struct UploadCounters {
  std::atomic<std::size_t> running{0};  // items started and not finished
  std::mutex pausesMutex;
  std::vector<RetryPause> pauses;            // the running items that wait before a retry
  std::atomic<std::uint64_t> sent{0};        // file bytes read for uploading
  std::atomic<std::uint64_t> total{0};       // the files' sizes as far as known
  std::atomic<std::uint64_t> downloaded{0};  // body bytes of URL items fetched
  std::atomic<std::size_t> unsized{0};       // URL items whose file size is not known yet
  // The item whose file is at least half of all the bytes to upload.
  std::atomic<const std::string*> dominant{nullptr};
};

// One item's part in the counters, kept by the task that runs the item.
struct ItemMeter {
  UploadCounters* counters = nullptr;
  const std::string* item = nullptr;
  std::uint64_t counted = 0;  // what `total` holds for this item
  std::uint64_t sent = 0;     // what it has added to `sent`
  bool unsized = false;       // a URL item not yet fetched
  bool started = false;       // counted as running

  // The file to upload is open and holds SIZE bytes.
  void sized(std::uint64_t size);
  // N more bytes of the file were read for sending.
  void add(std::uint64_t n) {
    counters->sent.fetch_add(n, std::memory_order_relaxed);
    sent += n;
  }
  // N more bytes of the URL item were fetched.
  void fetched(std::uint64_t n) { counters->downloaded.fetch_add(n, std::memory_order_relaxed); }
  // The item has started.
  void start() {
    counters->running.fetch_add(1);
    started = true;
  }
  // The item waits as PAUSE says before a retry; with null, it goes on.
  void pausing(const net::RetryWait* pause);
  // The item is done: the total keeps only what was really sent for it.
  void finish();
};

// Whether lines for people go to standard error, connected to TERMINAL, in
// a run with SETTINGS: only on a terminal that is not dumb, unless turned off.
bool progressWanted(const os::ErrTerminal& terminal, const Settings& settings);

// What the status line tells.
struct StatusCounts {
  std::size_t doneItems = 0;
  std::size_t totalItems = 0;
  std::uint64_t sentBytes = 0;
  std::uint64_t totalBytes = 0;
  std::optional<double> rate{};  // bytes per second
  std::optional<std::uint64_t> secondsLeft{};
  std::string_view name{};  // shown last; control characters become "?"
  // When every running item waits before a retry: the soonest one's retry,
  // of how many, and the whole seconds until it; shown instead of the rate.
  struct Retry {
    int retry = 0;
    int retries = 0;
    std::uint64_t seconds = 0;
  };
  std::optional<Retry> retry{};
};

// The soonest of the waits of COUNTERS at NOW, when every running item
// waits before a retry.
std::optional<StatusCounts::Retry> pendingRetry(UploadCounters& counters,
                                                std::chrono::steady_clock::time_point now);

// The status line's text, cut to at most CELLS terminal cells.
std::string statusText(const StatusCounts& counts, std::size_t cells, bool eastAsian);

// What replaces a status line that takes SHOWN cells by TEXT, which takes
// TEXT_CELLS: with VT sequences the rest of the line is cleared, without
// them it is overwritten with spaces.
std::string redrawBytes(std::string_view text, std::size_t textCells, std::size_t shownCells,
                        bool vt);

// What erases a status line of SHOWN cells, leaving the cursor at the start
// of its line.
std::string eraseBytes(std::size_t shownCells, bool vt);

// Where a status line is drawn: what standard error is connected to (asked
// again for each redraw, since the window may be resized), the writer of
// its bytes and the clock that paces it.
struct StatusOutput {
  std::function<os::ErrTerminal()> terminal;
  std::function<void(std::string_view)> write;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Standard error, its terminal and the steady clock.
StatusOutput standardError();

// The status line of one upload batch, run from the main thread.
class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Drawn when progressWanted says so and results go out as text.
  StatusLine(UploadCounters& counters, std::size_t items, const Settings& settings,
             StatusOutput output = standardError());
  ~StatusLine() { clear(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Whether the line is drawn at all in this run.
  bool on() const { return on_; }
  // Erases the line before result lines go out.
  void clear();
  // Counts one finished item.
  void itemDone() { done_++; }
  // Draws the line when it is due, or again as it was when result lines
  // took it away; returns when it is due next.
  Clock::time_point wake();

 private:
  void update(Clock::time_point now);
  void show();

  UploadCounters& counters_;
  std::size_t items_;
  StatusOutput output_;
  std::size_t done_ = 0;
  std::size_t lineDone_ = 0;  // done_ as line_ counts it
  bool on_ = false;
  bool eastAsian_ = false;
  bool vt_ = false;
  std::string line_;       // the text last worked out
  std::size_t cells_ = 0;  // and its width
  std::size_t shown_ = 0;  // cells of the line on the screen; 0 when none is
  bool visible_ = false;
  Clock::time_point due_;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;  // for the rate
};

}  // namespace ravlo
