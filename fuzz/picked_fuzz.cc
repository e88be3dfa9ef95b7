// The picked-numbers parser on every word of a line, against a plain
// reference: an optional sign and decimal digits within the signed 64-bit
// range give that value, anything else gives nothing.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "client/picker.h"
#include "fuzz/check.h"
#include "base/utf8.h"

using namespace ravlo;

namespace {

std::optional<std::int64_t> reference(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  __int128 value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > static_cast<__int128>(1) << 64) value = static_cast<__int128>(1) << 64;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int64_t>::min() ||
      value > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return static_cast<std::int64_t>(value);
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
