#include "os/walk.h"

#include "os/file.h"
#include "os/path.h"

namespace ravlo::os {
namespace {

using FileFn = std::function<void(const std::string&, const FileInfo&)>;
using ErrorFn = std::function<void(const std::string&, const std::string&)>;

// Walks PATH when it is a directory, else hands it to ON_FILE. PATH is
// examined without following a link unless FOLLOW is set.
void visit(const std::string& path, bool follow, const FileFn& onFile, const ErrorFn& onError) {
  auto info = follow ? statPath(path) : lstatPath(path);
  if (!info) {
    onError(path, info.error());
    return;
  }
  if (!info->isDir()) {
    onFile(path, *info);
    return;
  }
  auto names = readDirNames(path);
  if (!names) {
    onError(path, names.error());
    return;
  }
  for (const std::string& name : *names) visit(joinPath(path, name), false, onFile, onError);
}

}  // namespace

void walkTree(const std::string& root, const FileFn& onFile, const ErrorFn& onError) {
  visit(root, true, onFile, onError);
}

}  // namespace ravlo::os
