/*
 * Checks the listing helpers mostly through tables of inputs and wanted results, chosen around the
 * edges: the cap, the 64-bit limit, unit changes and the page after the last. Failures print the
 * input, so a broken row can be found. The time test changes the process's time zone and puts it
 * back at the end.
 */
#include "server/listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace ravlo::server {
namespace {

TEST(ListingTest, QueryNumber) {
  struct Case {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"", 7},
      {"1", 1},
      {"45", 45},
      {"1000", 1000},
      {"1001", 1000},
      {"0", 7},
      {"-1", 7},
      {"+3", 7},
      {"3x", 7},
      {" 3", 7},
      {"abc", 7},
      {"007", 7},
      {"9223372036854775807", 1000},
      {"9223372036854775808", 7},
  };
  // The fallback 7 differs from the valid inputs' results, except "007", which gives 7 either way.
  for (const auto& c : cases) EXPECT_EQ(queryNumber(c.text, 7, 1000), c.want) << c.text;
}

TEST(ListingTest, SizeText) {
  struct Case {
    std::uint64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {12, "12 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1100, "1.1 KB"},
      {1048575, "1.0 MB"},  // 1023.999 KB rounds up into the next unit
      {1258291, "1.2 MB"},
      {10485760, "10.0 MB"},
      {std::uint64_t{1} << 30, "1.0 GB"},
      {std::uint64_t{5} << 40, "5.0 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.0 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(sizeText(c.bytes), c.want) << c.bytes;
}

TEST(ListingTest, TimeTextIsLocalTime) {
  const char* old = std::getenv("TZ");
  // Copied, because the setenv below may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  // POSIX zone strings count hours west of UTC, so "UTC-8" is eight hours ahead: second 0 reads
  // 08:00:00. The nanoseconds are dropped, not rounded up.
  setenv("TZ", "UTC-8", 1);
  tzset();
  EXPECT_EQ(timeText({0, 999999999}), "1970-01-01 08:00:00");
  EXPECT_EQ(timeText({1700000000, 0}), "2023-11-15 06:13:20");
  // The RFC 3339 form is in UTC whatever the zone.
  EXPECT_EQ(utcTimeText({1797522900, 999999999}), "2026-12-17T15:55:00Z");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library take up the restored zone.
  tzset();
}

TEST(ListingTest, PageSlice) {
  struct Case {
    std::size_t total;
    std::int64_t page, pageSize;
    std::size_t begin, end;
  } cases[] = {
      {0, 1, 45, 0, 0},
      {10, 1, 45, 0, 10},
      {100, 2, 45, 45, 90},
      {100, 3, 45, 90, 100},
      {100, 4, 45, 100, 100},
      {90, 3, 45, 90, 90},
      {5, std::numeric_limits<std::int64_t>::max(), 1000, 5, 5},
      {5, 2, 1000, 5, 5},
  };
  for (const auto& c : cases) {
    Slice s = pageSlice(c.total, c.page, c.pageSize);
    EXPECT_EQ(s.begin, c.begin) << c.total << " " << c.page << " " << c.pageSize;
    EXPECT_EQ(s.end, c.end) << c.total << " " << c.page << " " << c.pageSize;
  }
}

}  // namespace
}  // namespace ravlo::server
