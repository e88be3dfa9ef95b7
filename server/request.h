// What the routes read from a request beyond the HTTP layer's own parsing:
// the path and query of the raw target, and a Range header.
#pragma once

#include <cstdint>
#include <ctime>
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

// TIME as an HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t time);

// The time of an HTTP date in any of its three forms; none when malformed.
std::optional<std::time_t> parseHttpDate(std::string_view text);

// The validators of a stored file: a strong entity tag made of its
// identity, size and modification time, and that time in whole seconds.
struct Validators {
  std::string etag;  // with its quotes
  std::time_t modified = 0;
};
Validators fileValidators(std::uint64_t identity, std::uint64_t size,
                          const std::timespec& modified);

// The conditional headers of a GET or HEAD of a file; absent ones are none.
struct Conditions {
  std::optional<std::string_view> ifNoneMatch, ifModifiedSince, ifRange;
};

// Whether the client's copy is current, for a 304 reply: If-None-Match
// decides when sent (weak comparison), else If-Modified-Since.
bool notModified(const Conditions& conditions, const Validators& file);

// Whether a Range header may be served: without If-Range, or with one that
// names the current file (the same entity tag, compared strongly, or its
// exact date, when that date is at least a second before NOW and so cannot
// hide a later change within the same second).
bool rangeApplies(const Conditions& conditions, const Validators& file, std::time_t now);

}  // namespace ravlo::server
