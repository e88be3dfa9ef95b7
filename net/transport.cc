/*
 * Words the reply-timeout error and finds headers by linear scan; neither keeps state.
 */
#include "net/transport.h"

#include "base/ascii.h"
#include "base/format.h"

namespace ravlo::net {

std::string replyTimeoutCause(long seconds) {
  return format("no reply within %d s after the whole file was sent; it may have been stored",
                seconds);
}

std::string_view headerValue(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    // The view points into HEADERS, so it must not outlive them.
    if (equalFoldASCII(header.name, name)) return header.value;
  }
  // Looks the same as a header sent empty.
  return {};
}

}  // namespace ravlo::net
