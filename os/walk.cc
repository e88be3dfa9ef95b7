#include "os/walk.h"

#include "os/file.h"
#include "os/path.h"

namespace ravlo::os {
namespace {

using FileFn = std::function<void(const std::string&, const FileInfo&)>;
using ErrorFn = std::function<void(const std::string&, const std::string&)>;

void walkDir(const std::string& dir, const FileFn& onFile, const ErrorFn& onError) {
  auto names = readDirNames(dir);
  if (!names) {
    onError(dir, names.error());
    return;
  }
  for (const std::string& name : *names) {
    const std::string path = joinPath(dir, name);
    auto info = lstatPath(path);
    if (!info) {
      onError(path, info.error());
    } else if (info->isDir) {
      walkDir(path, onFile, onError);
    } else {
      onFile(path, *info);
    }
  }
}

}  // namespace

void walkTree(const std::string& root, const FileFn& onFile, const ErrorFn& onError) {
  auto info = lstatPath(root);
  if (!info) {
    onError(root, info.error());
  } else if (info->isDir) {
    walkDir(root, onFile, onError);
  } else {
    onFile(root, *info);
  }
}

}  // namespace ravlo::os
