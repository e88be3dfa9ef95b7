// Page arithmetic shared by the listing and the interactive deletion, held
// within the signed 64-bit range: the numbers come from the service and may
// be anything.
#pragma once

#include <cstdint>
#include <limits>

namespace ravlo {

// A + B, held at the nearest end of the signed 64-bit range rather than
// overflowing.
inline std::int64_t addClamped(std::int64_t a, std::int64_t b) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  if (b > 0 && a > hi - b) return hi;
  if (b < 0 && a < lo - b) return lo;
  return a + b;
}

// A * B, held at the nearest end of the signed 64-bit range rather than
// overflowing.
inline std::int64_t mulClamped(std::int64_t a, std::int64_t b) {
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  const bool negative = (a < 0) != (b < 0);
  // Magnitudes as unsigned, where the most negative value has room too.
  const auto magnitude = [](std::int64_t v) {
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  };
  const std::uint64_t ma = magnitude(a), mb = magnitude(b);
  const std::uint64_t limit = static_cast<std::uint64_t>(hi) + (negative ? 1 : 0);
  if (mb != 0 && ma > limit / mb) return negative ? std::numeric_limits<std::int64_t>::min() : hi;
  const std::uint64_t product = ma * mb;
  return static_cast<std::int64_t>(negative ? 0 - product : product);
}

// (total + pageSize - 1) / pageSize, without overflow for huge totals;
// PAGESIZE is at least 1.
inline std::int64_t pageCount(std::int64_t total, std::int64_t pageSize) {
  // For a positive total the sum could overflow; rounding up the quotient
  // gives the same.
  if (total > 0) return total / pageSize + (total % pageSize != 0 ? 1 : 0);
  return (total + pageSize - 1) / pageSize;
}

// The number of listed files before PAGE.
inline std::int64_t pageStart(std::int64_t page, std::int64_t pageSize) {
  return mulClamped(addClamped(page, -1), pageSize);
}

}  // namespace ravlo
