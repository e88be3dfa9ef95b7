/*
 * Pure helpers behind the listing reply: they clamp numbers taken from a query, turn sizes and
 * times into text, and work out which items a page covers. Page numbers are expected to pass
 * through queryNumber first, since pageSlice relies on both its numbers being at least 1.
 */
#include "server/listing.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/ascii.h"

namespace ravlo::server {

std::int64_t queryNumber(std::string_view text, std::int64_t fallback, std::int64_t max) {
  if (text.empty()) return fallback;
  std::int64_t n = 0;
  for (char c : text) {
    if (!isDigitASCII(c)) return fallback;
    // Tested before multiplying, as signed overflow is undefined. With n at 922337203685477580, a
    // next digit 7 still fits and 8 gives the fallback.
    if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return fallback;
    n = n * 10 + (c - '0');
  }
  if (n < 1) return fallback;
  return n < max ? n : max;
}

std::string sizeText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Move up while the value, rounded to a tenth, reaches 1024 of this unit.
  while (unit + 1 < std::size(kUnits) && std::round(value * 10) >= 10240) {
    value /= 1024;
    unit++;
  }
  char buf[32];
  // Rounding here sends halves up: 1280 bytes are 1.25 KB, shown as "1.3 KB", where %.1f alone may
  // print 1.2.
  std::snprintf(buf, sizeof buf, "%.1f %s", std::round(value * 10) / 10, kUnits[unit]);
  return buf;
}

namespace {

std::string formatTime(const std::tm& time, const char* format) {
  char buf[32];
  std::strftime(buf, sizeof buf, format, &time);
  return buf;
}

}  // namespace

std::string timeText(const std::timespec& time) {
  std::tm local{};
  localtime_r(&time.tv_sec, &local);
  return formatTime(local, "%Y-%m-%d %H:%M:%S");
}

std::string utcTimeText(const std::timespec& time) {
  std::tm utc{};
  gmtime_r(&time.tv_sec, &utc);
  return formatTime(utc, "%Y-%m-%dT%H:%M:%SZ");
}

Slice pageSlice(std::size_t total, std::int64_t page, std::int64_t pageSize) {
  // A page size of 0 would divide by zero below.
  auto size = static_cast<std::uint64_t>(pageSize);
  auto skipped = static_cast<std::uint64_t>(page - 1);
  // Pages past the end are empty; the check avoids overflowing the product.
  if (skipped >= total / size + 1) return {total, total};
  std::uint64_t begin = skipped * size;
  // Reached when TOTAL is an exact multiple: 90 items, page 3 of 45, begins at 90.
  if (begin >= total) return {total, total};
  std::uint64_t end = begin + size < total ? begin + size : total;
  return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

}  // namespace ravlo::server
