#include "client/temp_files.h"

namespace ravlo {

Result<os::TempFile> TempFiles::create(std::string_view pattern) {
  // Created under the lock, so removeAll finds every file made before it.
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return Error{"the program is ending"};
  auto temp = os::createTemp(pattern);
  if (temp) paths_.insert(temp->path);
  return temp;
}

void TempFiles::remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  (void)os::removePath(path);
  paths_.erase(path);
}

void TempFiles::removeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  for (const std::string& path : paths_) (void)os::removePath(path);
  paths_.clear();
}

}  // namespace ravlo
