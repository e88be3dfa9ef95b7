// Lexical path cleaning in both styles: cleaning is idempotent, and a
// relative path stays relative, without gaining a root or a volume.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "os/path.h"

using namespace ravlo;
using os::PathStyle;

namespace {

bool rooted(std::string_view p, PathStyle style) {
  if (p.empty()) return false;
  if (p[0] == '/' || (style == PathStyle::kWindows && p[0] == '\\')) return true;
  const bool drive = p.size() >= 2 && p[1] == ':' &&
                     ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
  return style == PathStyle::kWindows && drive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  for (PathStyle style : {PathStyle::kPosix, PathStyle::kWindows}) {
    const std::string once = os::cleanPath(path, style);
    FUZZ_CHECK(!once.empty());
    FUZZ_CHECK(os::cleanPath(once, style) == once);
    if (!rooted(path, style)) FUZZ_CHECK(!rooted(once, style));
    os::baseName(path, style);
  }
  return 0;
}
