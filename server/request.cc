/*
 * Parses the parts of a request that the routes read for themselves and decides when a file need
 * not be sent, or only a part of it. The target is split raw and its pieces decoded afterwards, so
 * an encoded separator never splits anything. fileValidators makes the tag and date that
 * notModified and rangeApplies compare with the client's headers. Nothing here keeps state between
 * calls, and a malformed range or date leads to the full reply, not to an error.
 */
#include "server/request.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "base/ascii.h"

namespace ravlo::server {
namespace {

// A decimal number of digits only that fits 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  if (text.empty() || !isDigitASCII(text.front())) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character that is no digit, so the end check is what refuses
  // "1,5-6", the tail of "bytes=0-1,5-6".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Whether the entity tag list LIST (or "*") holds ETAG, weak tags matching
// their strong form.
bool listHolds(std::string_view list, std::string_view etag) {
  if (trimBlanks(list) == "*") return true;
  // Tags made by fileValidators hold no comma, so cutting the list at every comma cannot split a
  // match.
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view tag = trimBlanks(list.substr(0, comma));
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string percentDecode(std::string_view text, bool plus) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    int hi = 0, lo = 0;
    // "%2B" becomes 2 * 16 + 11 = 43, a "+", which is not looked at again and so never turns into
    // a space.
    if (text[i] == '%' && i + 2 < text.size() && (hi = hexDigitValue(text[i + 1])) >= 0 &&
        (lo = hexDigitValue(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plus && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string targetPath(std::string_view target) {
  return percentDecode(target.substr(0, target.find('?')), false);
}

std::optional<std::string> queryValue(std::string_view target, std::string_view key) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The pair is taken off before it is tested, so that the continue below moves on to the next
    // one.
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    size_t eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq), true) != key) continue;
    return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

ByteRange byteRange(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {};
  std::string_view bounds = header.substr(kUnit.size());
  while (!bounds.empty() && (bounds.back() == ' ' || bounds.back() == '\t'))
    bounds.remove_suffix(1);
  size_t dash = bounds.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view from = bounds.substr(0, dash), to = bounds.substr(dash + 1);
  if (from.empty()) {
    // The last N bytes.
    auto n = number(to);
    if (!n) return {};
    if (*n == 0 || size == 0) return {ByteRange::kUnsatisfiable};
    std::uint64_t length = *n < size ? *n : size;
    return {ByteRange::kPart, size - length, length};
  }
  auto first = number(from);
  std::optional<std::uint64_t> last = to.empty() ? std::optional(UINT64_MAX) : number(to);
  if (!first || !last || *last < *first) return {};
  if (*first >= size) return {ByteRange::kUnsatisfiable};
  // SIZE is above first here and so at least 1, which keeps size - 1 from wrapping. For "90-" of
  // 100 bytes, last is cut from UINT64_MAX to 99, giving a length of 99 - 90 + 1 = 10.
  std::uint64_t end = *last < size - 1 ? *last : size - 1;
  return {ByteRange::kPart, *first, end - *first + 1};
}

std::string httpDate(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  // HTTP dates need the English names, while strftime would take them from the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return buf;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  // The preferred form, the obsolete RFC 850 form and the asctime form.
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %e %H:%M:%S %Y"};
  std::string copy(trimBlanks(text));
  for (const char* form : kForms) {
    // Cleared for each form, since a failed attempt may leave fields set.
    std::tm tm{};
    const char* end = strptime(copy.c_str(), form, &tm);
    // Text left over after the form refuses it; timegm reads the fields as UTC whatever the local
    // time zone.
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

Validators fileValidators(std::uint64_t identity, std::uint64_t size,
                          const std::timespec& modified) {
  char tag[96];
  // Identity 42, size 100 and a time of 784111777 s and 500 ns give "2a-64-2ebc98a1.000000500",
  // quotes included.
  std::snprintf(tag, sizeof tag, "\"%" PRIx64 "-%" PRIx64 "-%" PRIx64 ".%09ld\"", identity, size,
                static_cast<std::uint64_t>(modified.tv_sec), modified.tv_nsec);
  return {tag, modified.tv_sec};
}

bool notModified(const Conditions& conditions, const Validators& file) {
  if (conditions.ifNoneMatch) return listHolds(*conditions.ifNoneMatch, file.etag);
  if (!conditions.ifModifiedSince) return false;
  auto since = parseHttpDate(*conditions.ifModifiedSince);
  return since && file.modified <= *since;
}

bool rangeApplies(const Conditions& conditions, const Validators& file, std::time_t now) {
  if (!conditions.ifRange) return true;
  std::string_view value = trimBlanks(*conditions.ifRange);
  // A weak tag never equals file.etag, which starts with a quote, so it gets the whole file.
  if (value.starts_with('"') || value.starts_with("W/")) return value == file.etag;
  auto date = parseHttpDate(value);
  return date && *date == file.modified && file.modified < now;
}

}  // namespace ravlo::server
