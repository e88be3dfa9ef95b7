#include "os/walk.h"

#include "os/file.h"
#include "os/path.h"

namespace ravlo::os {
namespace {

using FileFn = std::function<void(const std::string&, const FileInfo&)>;
using ErrorFn = std::function<void(const std::string&, const std::string&)>;

// Walks PATH when it is a directory, else hands it to ON_FILE, unless SKIP
// leaves it out. PATH is RELATIVE below the root ("" for the root itself),
// and is examined without following a link unless FOLLOW is set.
void visit(const std::string& path, const std::string& relative, bool follow, const FileFn& onFile,
           const ErrorFn& onError, const SkipEntry& skip) {
  auto info = follow ? statPath(path) : lstatPath(path);
  if (!info) {
    onError(path, info.error());
    return;
  }
  if (skip && !relative.empty() && skip(path, relative, *info)) return;
  if (!info->isDir()) {
    onFile(path, *info);
    return;
  }
  auto names = readDirNames(path);
  if (!names) {
    onError(path, names.error());
    return;
  }
  for (const std::string& name : *names) {
    visit(joinPath(path, name), relative.empty() ? name : relative + "/" + name, false, onFile,
          onError, skip);
  }
}

}  // namespace

void walkTree(const std::string& root, const FileFn& onFile, const ErrorFn& onError,
              const SkipEntry& skip) {
  visit(root, "", true, onFile, onError, skip);
}

}  // namespace ravlo::os
