#include "net/query.h"

#include "base/ascii.h"

namespace ravlo::net {

std::string encodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {  // std::map iterates in byte order of keys
    const std::string escapedKey = percentEscape(key, /*spaceAsPlus=*/true);
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      out += escapedKey;
      out += '=';
      out += percentEscape(value, /*spaceAsPlus=*/true);
    }
  }
  return out;
}

}  // namespace ravlo::net
