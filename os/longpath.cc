/*
 * Adds the extended-length prefix by looking at the path's first characters only; nothing is
 * normalized.
 */
#include "os/longpath.h"

namespace ravlo::os {

std::string extendedLengthPath(std::string_view path) {
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && path[2] == '\\') {
    return "\\\\?\\" + std::string(path);
  }
  // "\\server\share...", but not "\\?\..." or "\\.\..." (device paths).
  if (path.size() > 2 && path.starts_with("\\\\") && path[2] != '?' && path[2] != '.' &&
      path[2] != '\\') {
    // The two leading backslashes are dropped, as "UNC\" takes their place.
    return "\\\\?\\UNC\\" + std::string(path.substr(2));
  }
  return std::string(path);
}

}  // namespace ravlo::os
