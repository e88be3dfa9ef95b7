// The texts and paging of the listing reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace ravlo::server {

inline constexpr std::int64_t kDefaultPageSize = 45;
inline constexpr std::int64_t kMaxPageSize = 1000;

// A page number or page size read from the query: TEXT when it is a decimal
// number of at least 1 (digits only), capped at MAX; FALLBACK otherwise
// (missing, not a number, below 1, too large for 64 bits).
std::int64_t queryNumber(std::string_view text, std::int64_t fallback, std::int64_t max);

// BYTES for display in binary units: "0 B", "1023 B", "1.0 KB", "1.5 MB",
// with one decimal place above bytes, rounded to the nearest tenth.
std::string sizeText(std::uint64_t bytes);

// TIME as local time, "YYYY-MM-DD HH:MM:SS".
std::string timeText(const std::timespec& time);

// TIME in RFC 3339 form, in UTC to the second: "2026-12-17T15:55:00Z".
std::string utcTimeText(const std::timespec& time);

// The items [begin, end) of TOTAL shown on the 1-based PAGE of PAGESIZE items;
// empty past the end.
struct Slice {
  std::size_t begin = 0;
  std::size_t end = 0;
};
Slice pageSlice(std::size_t total, std::int64_t page, std::int64_t pageSize);

}  // namespace ravlo::server
