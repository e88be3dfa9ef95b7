/*
 * Looks up header fields in the library's connection and checks the head before a request goes
 * further. Both checks walk the header fields through a callback, which collects its findings in a
 * local struct passed as the closure pointer and returns MHD_YES to go on to the next field. The
 * routes run headTooLarge first, then ambiguousFraming, and answer at once when either holds.
 */
#include "server/request_head.h"

#include <cstddef>

#include "base/ascii.h"

namespace ravlo::server {

std::optional<std::string_view> headerField(MHD_Connection* c, const char* name) {
  const char* value = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  if (value == nullptr) return std::nullopt;
  // The view borrows the library's string; header makes a copy of its own.
  return value;
}

std::string header(MHD_Connection* c, const char* name) {
  return std::string(headerField(c, name).value_or(""));
}

bool headTooLarge(MHD_Connection* c, std::string_view method, std::string_view target) {
  constexpr std::size_t kMaxHeadBytes = 60 * 1024;
  constexpr std::size_t kMaxHeadFields = 1000;
  struct Size {
    std::size_t bytes = 0;
    std::size_t fields = 0;
  } size{method.size() + target.size() + sizeof(" HTTP/1.1\r\n\r\n"), 0};
  MHD_get_connection_values_n(
      c, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char*, size_t keySize, const char*, size_t valueSize) {
        auto& s = *static_cast<Size*>(cls);
        s.bytes += keySize + valueSize + 4;  // ": " and CRLF
        s.fields++;
        return MHD_YES;
      },
      &size);
  return size.bytes > kMaxHeadBytes || size.fields > kMaxHeadFields;
}

bool ambiguousFraming(MHD_Connection* c) {
  struct Lengths {
    int count = 0;
    bool differ = false;
    std::string first;
  } lengths;
  MHD_get_connection_values(
      c, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto& l = *static_cast<Lengths*>(cls);
        if (!equalFoldASCII(key, MHD_HTTP_HEADER_CONTENT_LENGTH)) return MHD_YES;
        // The first length is kept and later ones are compared as text: "5" twice agrees, while
        // "5" and "05" differ.
        if (l.count++ == 0) {
          l.first = value != nullptr ? value : "";
        } else if (l.first != (value != nullptr ? value : "")) {
          l.differ = true;
        }
        return MHD_YES;
      },
      &lengths);
  const char* coding =
      MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
  if (lengths.differ) return true;
  if (coding == nullptr) return false;
  // The whole value is compared, so "gzip, chunked" counts as ambiguous too.
  return !equalFoldASCII(coding, "chunked") || lengths.count > 0;
}

}  // namespace ravlo::server
