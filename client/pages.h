// Page arithmetic shared by the listing and the interactive deletion.
#pragma once

#include <cstdint>
#include <limits>

namespace ravlo {

// Clamps a wide intermediate into the signed 64-bit range.
inline std::int64_t saturate(__int128 v) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  return v < lo ? lo : v > hi ? hi : static_cast<std::int64_t>(v);
}

// (total + pageSize - 1) / pageSize, without overflow for huge totals.
inline std::int64_t pageCount(std::int64_t total, std::int64_t pageSize) {
  return saturate((static_cast<__int128>(total) + pageSize - 1) / pageSize);
}

// The number of listed files before PAGE.
inline std::int64_t pageStart(std::int64_t page, std::int64_t pageSize) {
  return saturate(static_cast<__int128>(page - 1) * pageSize);
}

}  // namespace ravlo
