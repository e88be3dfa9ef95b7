#include "os/filename.h"

#include "base/utf8.h"

namespace ravlo::os {
namespace {

bool refused(char c, PathStyle style) {
  if (style == PathStyle::kPosix) return c == '/' || c == '\0';
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

}  // namespace

std::string fitFileName(std::string_view name, std::size_t limit, PathStyle style) {
  std::string out;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    const Decoded d = decodeAt(name, pos);
    // Windows names are UTF-16: a character beyond the BMP takes two units,
    // and an invalid byte becomes one U+FFFD.
    const std::size_t size =
        style == PathStyle::kPosix ? d.len : (d.valid && d.ch >= 0x10000 ? 2 : 1);
    if (units + size > limit) break;
    units += size;
    if (d.len == 1 && refused(name[pos], style)) {
      out += '_';
    } else {
      out.append(name.substr(pos, d.len));
    }
    pos += d.len;
  }
  return out;
}

}  // namespace ravlo::os
