// RAVLO_EXCLUDE: the patterns that leave files and directories out of the
// walk of a directory argument, and the one rule of what they match.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ravlo {

// One pattern, split at "/".
struct ExcludePattern {
  std::vector<std::string> elements;  // "**" stands for any number of elements
  bool anyDepth = false;              // one element, no "/": matches a name at any depth
  bool directory = false;             // ended in "/": matches directories only, files never
};

using Exclusions = std::vector<ExcludePattern>;

// The patterns of LIST, separated by ";" (empty ones are skipped). Within a
// pattern "/" separates elements; one that starts with "/" is anchored
// like one with "/" inside. Errors say what is wrong with which pattern: a
// backslash (paths are written with "/" on every platform), an empty
// element ("a//b"), "." or "..", or no element at all ("/").
Result<Exclusions> parseExclusions(std::string_view list);

// Whether an entry met in a walk is left out: RELATIVE is its path below
// the directory argument, with "/" between elements; DIRECTORY says it is
// a directory (which is then not entered).
bool isExcluded(const Exclusions& exclusions, std::string_view relative, bool directory);

}  // namespace ravlo
