/*
 * Turns the exclusion list into patterns split at "/" and matches walked paths against them. One
 * refused pattern fails the whole list. A pattern free to match at any depth is compared with the
 * path's last element alone, any other with the whole path.
 */
#include "client/exclude.h"

#include "base/ascii.h"
#include "base/format.h"
#include "os/match.h"

namespace ravlo {
namespace {

Result<ExcludePattern> parsePattern(std::string_view text) {
  auto refuse = [&](std::string_view why) { return Error{format("pattern %q %s", text, why)}; };
  if (text.find('\\') != std::string_view::npos) {
    return refuse("holds a backslash: write \"/\" between path elements");
  }
  ExcludePattern p;
  std::string_view rest = text;
  // Just one trailing "/" is dropped: "a//" leaves "a/", which is then refused for its empty last
  // element.
  if (rest.ends_with('/')) {
    p.directory = true;
    rest.remove_suffix(1);
  }
  bool anchored = false;
  if (rest.starts_with('/')) {
    anchored = true;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return refuse("names nothing");
  for (std::string_view e : splitOn(rest, '/')) {
    if (e.empty()) return refuse("has an empty path element");
    if (e == "." || e == "..") return refuse("has a \".\" or \"..\" element");
    p.elements.emplace_back(e);
  }
  // "build/" matches at any depth, while "/build/" has one element too but is anchored, so it
  // matches at the top only.
  p.anyDepth = !anchored && p.elements.size() == 1;
  return p;
}

// Whether the path elements PATH match the pattern elements PATTERN.
bool matchElements(const std::string* pattern, std::size_t patternCount,
                   const std::string_view* path, std::size_t pathCount) {
  if (patternCount == 0) return pathCount == 0;
  if (*pattern == "**") {
    for (std::size_t skip = 0; skip <= pathCount; skip++) {
      if (matchElements(pattern + 1, patternCount - 1, path + skip, pathCount - skip)) return true;
    }
    return false;
  }
  // The count is tested first, since PATH may point past the last element here.
  return pathCount > 0 && os::matchElement(*pattern, *path) &&
         matchElements(pattern + 1, patternCount - 1, path + 1, pathCount - 1);
}

}  // namespace

Result<Exclusions> parseExclusions(std::string_view list) {
  Exclusions exclusions;
  for (std::string_view text : splitOn(list, ';')) {
    if (text.empty()) continue;
    auto pattern = parsePattern(text);
    if (!pattern) return std::move(pattern).takeError();
    exclusions.push_back(std::move(*pattern));
  }
  return exclusions;
}

bool isExcluded(const Exclusions& exclusions, std::string_view relative, bool directory) {
  if (exclusions.empty()) return false;
  const std::vector<std::string_view> path = splitOn(relative, '/');
  for (const ExcludePattern& p : exclusions) {
    if (p.directory != directory) continue;
    if (p.anyDepth ? os::matchElement(p.elements.front(), path.back())
                   : matchElements(p.elements.data(), p.elements.size(), path.data(), path.size()))
      return true;
  }
  return false;
}

}  // namespace ravlo
