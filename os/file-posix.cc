/*
 * Implements file access on POSIX systems: file details, directory listings, reading, writing,
 * creating and removing, plus random bytes. Failed calls become an Error through opError, which
 * joins operation, path and the system's reason. openRead and createNew yield a File whose
 * descriptor fileStamp, readAt, writeAll and closeFile then work on. Reads, writes and opens
 * interrupted by a signal are repeated.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "os/env.h"
#include "os/file.h"

namespace ravlo::os {
namespace {

// strerror_r comes in two flavours; both end up as a plain text.
[[maybe_unused]] const char* pickMessage(int rc, const char* buf) {
  return rc == 0 ? buf : "unknown error";
}
// The return type of strerror_r picks the overload: int for the POSIX flavour, a pointer for the
// GNU one, which may leave buf untouched. The overload not picked stays unused.
[[maybe_unused]] const char* pickMessage(const char* msg, const char*) {
  return msg;
}

std::string errorText(int err) {
  char buf[256] = {};
  return pickMessage(strerror_r(err, buf, sizeof buf), buf);
}

// "<op> <path>: <reason>" for the current errno.
Error opError(std::string_view op, std::string_view path, int err = errno) {
  std::string prefix(op);
  prefix += ' ';
  prefix += path;
  return fail(prefix, errorText(err));
}

FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  // Only lstatPath can get here, since stat and fstat report what a link leads to.
  if (S_ISLNK(mode)) return FileType::kLink;
  return FileType::kOther;
}

FileInfo infoOf(const struct stat& st) {
  return FileInfo{typeOf(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::int64_t nanoseconds(const struct timespec& t) {
  // The cast comes first so that the product is computed in 64 bits: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The refusal of a path of type MODE, or none for a regular file.
std::optional<Error> refusal(mode_t mode, const std::string& path) {
  if (S_ISREG(mode)) return std::nullopt;
  // No call has failed at this point; EISDIR just supplies the system's wording for a directory.
  if (S_ISDIR(mode)) return opError("open", path, EISDIR);
  return notRegularFile(path);
}

}  // namespace

Result<FileInfo> statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return opError("stat", path);
  return infoOf(st);
}

Result<FileInfo> lstatPath(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return opError("lstat", path);
  return infoOf(st);
}

Result<std::vector<std::string>> readDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return opError("open", dir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved now because closedir may change errno.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return opError("readdirent", dir, err);
  // readdir gives names in no particular order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

Result<File> openRead(const std::string& path) {
  // Opening a named pipe waits for a writer and opening a device may wait
  // for the device: only a regular file is opened, without waiting, and its
  // type is checked again on the open file in case the path changed between.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return opError("open", path);
  if (auto refused = refusal(st.st_mode, path)) return *refused;
  int fd;
  do {
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the path's place since stat;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return opError("open", path);
  File file(fd, path);
  if (::fstat(fd, &st) != 0) return opError("stat", path);
  if (auto refused = refusal(st.st_mode, path)) return *refused;
  // Non-blocking mode was needed for the open alone; the other flags are kept.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return opError("fcntl", path);
  return file;
}

Result<FileStamp> fileStamp(const File& file) {
  struct stat st;
  if (::fstat(file.handle, &st) != 0) return opError("stat", file.path);
  // The change time is included because the modification time can be set back after an edit, which
  // itself updates the change time.
  return FileStamp{static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
                   nanoseconds(st.st_ctim)};
}

Result<std::size_t> readAt(File& file, std::uint64_t offset, char* buf, std::size_t n) {
  for (;;) {
    // pread leaves the file position alone. It may return fewer than N bytes, and returns 0 at or
    // past the end.
    const ssize_t got = ::pread(file.handle, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return opError("read", file.path);
  }
}

Status writeAll(File& file, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(file.handle, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return opError("write", file.path);
    }
    // A write may be partial, so only the bytes taken are dropped before the next round.
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return Ok{};
}

Status closeFile(File& file) {
  if (!file.isOpen()) return Ok{};
  const int fd = file.handle;
  // Cleared before close, so a second closeFile does nothing instead of closing a number that may
  // by then belong to another file.
  file.handle = File::kInvalid;
  // The descriptor is gone even when close reports an error, so no retry.
  if (::close(fd) != 0 && errno != EINTR) return opError("close", file.path);
  return Ok{};
}

Status removePath(const std::string& path) {
  // Removes a file or an empty directory; a directory with entries gives an error.
  if (std::remove(path.c_str()) != 0) return opError("remove", path);
  return Ok{};
}

std::string tempDir() {
  std::string dir = getEnv("TMPDIR");
  if (!dir.empty()) return dir;
  return "/tmp";
}

Result<File> createNew(const std::string& path) {
  int fd;
  do {
    // O_EXCL makes the open fail if the path exists, even as a dangling link, so no existing file
    // is reused. Mode 0600 gives access to the owner alone.
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return File(fd, path);
  const int err = errno;
  Error error = opError("open", path, err);
  // Lets a caller tell a name already taken from other failures and try another.
  if (err == EEXIST) error.kind = ErrorKind::kExists;
  return error;
}

Status secureRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // getrandom may deliver fewer bytes than asked for, so the loop goes on until N are filled.
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("getrandom", errorText(errno));
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return Ok{};
}

}  // namespace ravlo::os
