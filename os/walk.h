// Collects the files below a path, depth first in byte order of names.
#pragma once

#include <functional>
#include <string>

#include "os/file.h"

namespace ravlo::os {

// Walks ROOT. ROOT is examined following a symbolic link, so a link to a
// directory is walked; a ROOT that is not a directory is reported to ON_FILE
// as is. A directory's entries are visited in ascending byte order of their
// names, each path being joinPath(dir, name); entries are examined without
// following links; subdirectories are walked at once, and everything else
// (files, links, fifos, ...) goes to ON_FILE with its status (not following
// links). Directories never reach ON_FILE. A path that can't be examined, or
// a directory that can't be read, goes to ON_ERROR with the error text, and
// the walk goes on. SKIP, when given, is asked about every entry below ROOT
// with its path relative to ROOT ("/" between elements on every platform)
// and its status; an entry it is true for is neither entered nor reported.
using SkipEntry =
    std::function<bool(const std::string& path, const std::string& relative, const FileInfo& info)>;
void walkTree(const std::string& root,
              const std::function<void(const std::string& path, const FileInfo& info)>& onFile,
              const std::function<void(const std::string& path, const std::string& error)>& onError,
              const SkipEntry& skip = nullptr);

}  // namespace ravlo::os
