// The picked-numbers parser on every word of a line, against a plain
// reference: an optional sign and decimal digits within the signed 64-bit
// range give that value, anything else gives nothing.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/utf8.h"
#include "client/picker.h"
#include "fuzz/check.h"

using namespace ravlo;

namespace {

std::optional<std::int64_t> reference(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  // The magnitude, counted up to one past the most negative value's.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    magnitude =
        magnitude > (kMinMagnitude - digit) / 10 ? kMinMagnitude + 1 : magnitude * 10 + digit;
  }
  if (magnitude > kMinMagnitude) return std::nullopt;
  if (negative) {
    return magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude == kMinMagnitude) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(parsePickedNumber(line) == reference(line));
  for (std::string_view word : splitFields(line)) {
    FUZZ_CHECK(parsePickedNumber(word) == reference(word));
  }
  return 0;
}
