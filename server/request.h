// What the routes read from a request beyond the HTTP layer's own parsing:
// the path and query of the raw target, and a Range header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravlo::server {

// TEXT with each "%XX" replaced by its byte, and "+" by a space when PLUS is
// set (query components). A "%" without two hexadecimal digits stays as is.
std::string percentDecode(std::string_view text, bool plus);

// The path of the raw request TARGET, percent-decoded; embedded NUL bytes and
// encoded slashes stay in it, so the name checks see them.
std::string targetPath(std::string_view target);

// The decoded value of the first KEY in the query of the raw TARGET, if any.
std::optional<std::string> queryValue(std::string_view target, std::string_view key);

// The part of a file of SIZE bytes that a Range header asks for. A missing,
// malformed or multiple range asks for the whole file; a single range that
// starts past the end cannot be served.
struct ByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};
ByteRange byteRange(std::string_view header, std::uint64_t size);

}  // namespace ravlo::server
