// The temporary files that a batch's URL items hold, kept in one place so
// that a signal ending the program can remove those still there.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/file.h"

namespace ravlo {

class TempFiles {
 public:
  // os::createTemp(PATTERN), the new file recorded. Fails once removeAll
  // has run.
  Result<os::TempFile> create(std::string_view pattern);

  // Removes PATH and forgets it; a failed removal leaves it behind quietly.
  void remove(const std::string& path);

  // Removes every recorded file; no file is created afterwards.
  void removeAll();

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
  bool closed_ = false;
};

}  // namespace ravlo
