#include "os/path.h"

#include <vector>

namespace ravlo::os {
namespace {

bool isSep(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

char sepOf(PathStyle style) {
  return style == PathStyle::kWindows ? '\\' : '/';
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the volume name that PATH begins with in Windows style: 2
// for a drive letter and colon, the length of "\\server\share" for a UNC
// path, else 0. Either separator is accepted.
std::size_t volumeLength(std::string_view p) {
  constexpr PathStyle w = PathStyle::kWindows;
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  if (p.size() < 5 || !isSep(p[0], w) || !isSep(p[1], w) || isSep(p[2], w)) return 0;
  std::size_t i = 3;
  while (i < p.size() && !isSep(p[i], w)) ++i;
  if (i + 1 >= p.size() || isSep(p[i + 1], w)) return 0;
  std::size_t j = i + 1;
  while (j < p.size() && !isSep(p[j], w)) ++j;
  return j;
}

}  // namespace

std::string cleanPath(std::string_view path, PathStyle style) {
  const char sep = sepOf(style);
  const std::size_t volLen = style == PathStyle::kWindows ? volumeLength(path) : 0;
  std::string volume(path.substr(0, volLen));
  for (char& c : volume) {
    if (c == '/') c = sep;
  }
  std::string_view rest = path.substr(volLen);
  if (rest.empty() && !volume.empty()) return volume;
  if (rest.empty()) return ".";

  const bool rooted = isSep(rest[0], style);
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    if (isSep(rest[i], style)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < rest.size() && !isSep(rest[end], style)) ++end;
    std::string_view part = rest.substr(i, end - i);
    i = end;
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;  // ".." at a root stays at the root
    }
    parts.push_back(part);
  }

  std::string out = std::move(volume);
  if (rooted) out += sep;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  if (parts.empty() && !rooted) out += '.';
  // A relative path whose first element reads as a drive ("c:x" from
  // ".\c:x") would name another place; ".\" in front keeps it relative.
  if (style == PathStyle::kWindows && volLen == 0 && volumeLength(out) != 0) {
    out.insert(0, ".\\");
  }
  return out;
}

std::string joinPath(std::string_view dir, std::string_view name, PathStyle style) {
  if (dir.empty()) return cleanPath(name, style);
  if (name.empty()) return cleanPath(dir, style);
  std::string joined(dir);
  // "C:" + "x" is "C:x": a bare drive stands for its current directory.
  const bool bareDrive = style == PathStyle::kWindows && dir.size() == 2 && volumeLength(dir) == 2;
  if (!bareDrive) joined += sepOf(style);
  joined += name;
  return cleanPath(joined, style);
}

std::string baseName(std::string_view path, PathStyle style) {
  if (path.empty()) return ".";
  while (!path.empty() && isSep(path.back(), style)) path.remove_suffix(1);
  if (path.empty()) return std::string(1, sepOf(style));
  if (style == PathStyle::kWindows) path.remove_prefix(volumeLength(path));
  std::size_t i = path.size();
  while (i > 0 && !isSep(path[i - 1], style)) --i;
  path.remove_prefix(i);
  if (path.empty()) return ".";
  return std::string(path);
}

}  // namespace ravlo::os
