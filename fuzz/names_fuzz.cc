// The reference service's name rules: a valid name numbered stays a valid
// name within the length limit, and a name a new upload may take stays one;
// a name escaped for a URL path holds only unreserved bytes and escapes and
// decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "server/names.h"

using namespace ravlo;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int n = 1 + data[0] % 200 * 997;  // numbers up to about 200,000
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);

  if (server::isValidName(name)) {
    FUZZ_CHECK(fuzz::isValidUtf8(name) && name.size() <= server::kMaxNameBytes);
    const std::string numbered = server::numberedName(name, n);
    FUZZ_CHECK(numbered.size() <= server::kMaxNameBytes);
    FUZZ_CHECK(server::isValidName(numbered));
  }
  // A name a new upload may take is a valid name, and so is its numbered form.
  if (server::isValidNewName(name)) {
    FUZZ_CHECK(server::isValidName(name));
    FUZZ_CHECK(server::isValidNewName(server::numberedName(name, n)));
  }

  const std::string escaped = server::escapePathElement(name);
  std::string decoded;
  for (std::size_t i = 0; i < escaped.size(); i++) {
    if (escaped[i] == '%') {
      FUZZ_CHECK(i + 2 < escaped.size());
      const int hi = hexValue(escaped[i + 1]), lo = hexValue(escaped[i + 2]);
      FUZZ_CHECK(hi >= 0 && lo >= 0);
      decoded += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      FUZZ_CHECK(unreserved(escaped[i]));
      decoded += escaped[i];
    }
  }
  FUZZ_CHECK(decoded == name);

  return 0;
}
