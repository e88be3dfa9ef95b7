// Small files only the user may read, written so that a reader sees either
// the old content or the new, never a part: the records a program keeps
// between runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ravlo::os {

// Creates DIR and any missing parents, new ones accessible by the user only.
Status makePrivateDirs(const std::string& dir);

// Replaces the file PATH by one holding DATA, readable and writable by the
// user only: written to "PATH.tmp", synced, then renamed over PATH.
Status writeFileAtomically(const std::string& path, std::string_view data);

// The whole file PATH, when it holds at most MAX_BYTES.
Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes);

// PATH made absolute against the current directory (not resolving links).
Result<std::string> absolutePath(const std::string& path);

}  // namespace ravlo::os
