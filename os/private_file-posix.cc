/*
 * Creates directories, replaces files and makes paths absolute with POSIX calls. A failed call
 * returns at once as an error naming the operation, the path and the system's reason.
 * writeFileAtomically creates no directories, so makePrivateDirs has to come first where the
 * parent may be missing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/file.h"
#include "os/private_file.h"

namespace ravlo::os {
namespace {

// The default argument reads errno at the call, before the strings built here could change it. A
// caller that cleans up first passes the saved value.
Error opError(std::string_view op, std::string_view path, int err = errno) {
  std::string prefix(op);
  prefix += ' ';
  prefix += path;
  return fail(prefix, std::strerror(err));
}

}  // namespace

Status makePrivateDirs(const std::string& dir) {
  for (std::size_t at = 1; at <= dir.size(); at++) {
    // For /a/b the parts are /a and /a/b; starting at 1 keeps the leading slash from giving an
    // empty part.
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return opError("mkdir", part);
  }
  // EEXIST also comes from a plain file of that name, so the result is checked to be a directory.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return opError("stat", dir);
  if (!S_ISDIR(st.st_mode)) return opError("mkdir", dir, ENOTDIR);
  return Ok{};
}

Status writeFileAtomically(const std::string& path, std::string_view data) {
  const std::string temp = path + ".tmp";
  int fd;
  do {
    fd = ::open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return opError("open", temp);
  File file(fd, temp);
  // An earlier file of that name may have had other permissions.
  if (::fchmod(fd, 0600) != 0) return opError("chmod", temp);
  if (auto ok = writeAll(file, data); !ok) return ok;
  // Synced before the rename, or a crash could leave PATH naming a file whose data never reached
  // the disk.
  if (::fsync(fd) != 0) return opError("sync", temp);
  if (auto ok = closeFile(file); !ok) return ok;
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::remove(temp.c_str());
    return opError("rename", temp, err);
  }
  return Ok{};
}

Result<std::string> absolutePath(const std::string& path) {
  if (path.starts_with("/")) return path;
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return opError("getcwd", ".");
  std::string dir = buf;
  if (!dir.ends_with("/")) dir += '/';
  return dir + path;
}

}  // namespace ravlo::os
