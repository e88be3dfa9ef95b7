#include "net/transport.h"

#include "base/ascii.h"

namespace ravlo::net {

std::string_view headerValue(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equalFoldASCII(header.name, name)) return header.value;
  }
  return {};
}

}  // namespace ravlo::net
