#include "client/progress.h"

#include <gtest/gtest.h>

#include "text/width.h"

namespace ravlo {
namespace {

TEST(StatusLine, OnlyOnATerminalThatWantsIt) {
  const os::ErrTerminal terminal{true, 80, true}, pipe{false, 0, false};
  struct Case {
    bool dumb;
    bool progress;
    bool onTerminal;
  } cases[] = {
      {false, true, true},
      {true, true, false},
      {false, false, false},
  };
  for (const auto& c : cases) {
    const Settings settings{.progress = c.progress, .dumbTerminal = c.dumb};
    EXPECT_EQ(progressWanted(terminal, settings), c.onTerminal) << c.dumb << " " << c.progress;
    EXPECT_FALSE(progressWanted(pipe, settings));
  }
}

TEST(StatusLine, TextForCountsAndWidths) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    StatusCounts counts;
    std::size_t cells;
    std::string want;
  } cases[] = {
      // At the start: no rate yet, so no time left either.
      {{0, 10000, 0, 10000 * 1024}, 79, "上传 0/10000  0 B/9.8 MB"},
      {{3, 4, 13 * kMiB + 900 * 1024, 286 * kMiB, 28.2 * kMiB, 9, "big.bin"},
       79,
       "上传 3/4  13.9 MB/286.0 MB  28.2 MB/s  剩余 0:09  big.bin"},
      {{0, 1, 1023, 5ull << 30, 1536, 3725, "照片 集.zip"},
       79,
       "上传 0/1  1023 B/5.0 GB  1.5 KB/s  剩余 1:02:05  照片 集.zip"},
      // Every running item waits before a retry: that, instead of the rate.
      {{0, 2, 0, 5, 1.0, 3, "", StatusCounts::Retry{2, 3, 4}},
       79,
       "上传 0/2  0 B/5 B  重试 2/3，4 秒后"},
      // More sent than known (a body sent again after a redirect): never over 100 %.
      {{1, 2, 4096, 2048}, 79, "上传 1/2  2.0 KB/2.0 KB"},
      // Cut by display cells: the Chinese label takes two cells a character,
      // and a wide character that does not fit whole is left out.
      {{3, 4, 1024, 2048}, 20, "上传 3/4  1.0 KB/2.0"},
      {{1, 1, 5, 5, std::nullopt, std::nullopt, "名字"}, 22, "上传 1/1  5 B/5 B  名"},
      {{1, 1, 5, 5, std::nullopt, std::nullopt, "名字"}, 23, "上传 1/1  5 B/5 B  名字"},
      {{1, 1, 5, 5}, 3, "上"},
      {{1, 1, 5, 5}, 0, ""},
      // A name can't move the cursor, start an escape sequence or reorder
      // the line.
      {{0, 1, 0, 5, std::nullopt, std::nullopt, "a\nb\x1b[2J\r\x7f\u202e"},
       79,
       "上传 0/1  0 B/5 B  a\\nb\\x1b[2J\\r\\x7f\\u202e"},
  };
  for (const auto& c : cases) {
    const std::string line = statusText(c.counts, c.cells, false);
    EXPECT_EQ(line, c.want) << "in " << c.cells << " cells";
    EXPECT_LE(text::displayWidth(line, false), c.cells);
  }
  // East Asian ambiguous characters count two cells when the mode says so.
  const StatusCounts ambiguous{1, 1, 5, 5, std::nullopt, std::nullopt, "±±"};
  EXPECT_EQ(statusText(ambiguous, 21, false), "上传 1/1  5 B/5 B  ±±");
  EXPECT_EQ(statusText(ambiguous, 21, true), "上传 1/1  5 B/5 B  ±");
}

TEST(StatusLine, RedrawAndEraseBytes) {
  // With VT sequences the rest of the line is cleared.
  EXPECT_EQ(redrawBytes("上传 1/2", 8, 20, true), "\r上传 1/2\x1b[K");
  EXPECT_EQ(eraseBytes(20, true), "\r\x1b[K");
  // Without them, spaces cover what the longer line before left behind.
  EXPECT_EQ(redrawBytes("上传 1/2", 8, 11, false), "\r上传 1/2   ");
  EXPECT_EQ(redrawBytes("上传 10/20", 10, 8, false), "\r上传 10/20");
  EXPECT_EQ(eraseBytes(5, false), "\r     \r");
  EXPECT_EQ(eraseBytes(0, false), "\r\r");
}

// The byte accounting of items: sizes corrected when a file is opened,
// unsent bytes of failed items dropped, the dominant item named.
TEST(StatusLine, ItemsKeepTheTotalsTrue) {
  UploadCounters counters;
  const std::string big = "big.iso", small = "a.txt", url = "http://x/y.png";
  counters.total = 1000 + 10;  // the sizes found while collecting
  counters.unsized = 1;

  ItemMeter a{&counters, &small, 10, 0, false};
  a.sized(12);  // the file grew since it was collected
  EXPECT_EQ(counters.total.load(), 1012u);
  EXPECT_EQ(counters.dominant.load(), nullptr);
  a.add(12);
  a.finish();

  ItemMeter b{&counters, &big, 1000, 0, false};
  b.sized(1000);
  EXPECT_EQ(counters.dominant.load(), &big);
  b.add(400);
  b.finish();  // failed after 400 bytes: the rest will never be sent
  EXPECT_EQ(counters.dominant.load(), nullptr);
  EXPECT_EQ(counters.total.load(), 412u);
  EXPECT_EQ(counters.sent.load(), 412u);

  ItemMeter u{&counters, &url, 0, 0, true};
  u.fetched(300);
  EXPECT_EQ(counters.downloaded.load(), 300u);
  EXPECT_EQ(counters.unsized.load(), 1u);
  u.sized(300);
  EXPECT_EQ(counters.unsized.load(), 0u);
  EXPECT_EQ(counters.total.load(), 712u);
  u.add(300);
  u.finish();
  EXPECT_EQ(counters.sent.load(), counters.total.load());

  // A URL item whose download failed is no longer waited for.
  counters.unsized = 1;
  ItemMeter v{&counters, &url, 0, 0, true};
  v.finish();
  EXPECT_EQ(counters.unsized.load(), 0u);
  EXPECT_EQ(counters.total.load(), 712u);
}

// A retry is told of only while every running item waits for one, and then
// the soonest.
TEST(StatusLine, RetryShownWhileEveryRunningItemWaits) {
  using std::chrono::seconds;
  UploadCounters counters;
  const std::string a = "a", b = "b";
  ItemMeter ma{&counters, &a, 1, 0, false}, mb{&counters, &b, 1, 0, false};
  ma.start();
  mb.start();
  const net::RetryWait later{seconds(200), 1, 2}, sooner{seconds(100), 2, 2};
  ma.pausing(&later);
  EXPECT_FALSE(pendingRetry(counters, std::chrono::steady_clock::now()));  // b is sending
  mb.pausing(&sooner);
  auto shown = pendingRetry(counters, std::chrono::steady_clock::now());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->retry, 2);
  EXPECT_EQ(shown->retries, 2);
  EXPECT_LE(shown->seconds, 100u);
  EXPECT_GE(shown->seconds, 90u);
  mb.pausing(nullptr);  // b goes on
  EXPECT_FALSE(pendingRetry(counters, std::chrono::steady_clock::now()));
  mb.finish();
  shown = pendingRetry(counters, std::chrono::steady_clock::now());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->retry, 1);
  EXPECT_GE(shown->seconds, 190u);
  ma.pausing(nullptr);
  ma.finish();
  EXPECT_EQ(counters.running.load(), 0u);
  EXPECT_FALSE(pendingRetry(counters, std::chrono::steady_clock::now()));
}

// The line through a batch of two items, driven as the batch drives it:
// each finished item's result line takes the line away and the line comes
// back below it counting that item; once both are done it is not drawn
// again, so the last counts a person sees are never older than the results
// above them.
TEST(StatusLine, RedrawnWithCurrentCountsAndNotAfterTheLastItem) {
  enum Step {
    kDue,   // the redraw period passes, then the batch wakes the line
    kWake,  // the batch wakes the line before it is due
    kDone,  // an item finishes: the line is erased, its result printed
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::string want;
  } cases[] = {
      {"one at a time",
       {kWake, kDue, kDone, kWake, kDue, kDone, kWake, kDue, kWake},
       "\r上传 0/2  0 B/2 B\x1b[K"
       "\r\x1b[K\r上传 1/2  1 B/2 B\x1b[K"
       "\r上传 1/2  1 B/2 B\x1b[K"
       "\r\x1b[K"},
      {"both in one wake", {kDue, kDone, kDone, kWake, kDue}, "\r上传 0/2  0 B/2 B\x1b[K\r\x1b[K"},
      {"done before the first redraw", {kDone, kWake, kDone, kDue, kWake}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string written;
    auto now = std::chrono::steady_clock::now();
    UploadCounters counters;
    counters.total = 2;
    const auto terminal = [] { return os::ErrTerminal{true, 80, true}; };
    {
      StatusLine line(
          counters, 2, Settings{},
          {terminal, [&](std::string_view text) { written += text; }, [&] { return now; }});
      ASSERT_TRUE(line.on());
      for (Step step : c.steps) {
        switch (step) {
          case kDue:
            now += std::chrono::milliseconds(100);
            line.wake();
            break;
          case kWake:
            line.wake();
            break;
          case kDone:
            counters.sent++;
            line.clear();
            line.itemDone();
            break;
        }
      }
    }
    EXPECT_EQ(written, c.want);
  }
}

}  // namespace
}  // namespace ravlo
