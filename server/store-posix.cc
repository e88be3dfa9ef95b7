#include "server/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "server/names.h"

namespace ravlo::server {
namespace {

// How many numbered forms of a taken name are tried before giving up.
constexpr int kMaxNumbered = 1000000;

Error sysError(std::string_view what, std::string_view path, int err) {
  std::string prefix(what);
  prefix += " ";
  prefix += path;
  return fail(prefix, std::strerror(err));
}

std::string pathOf(const Store& store, std::string_view name) {
  std::string path = store.root;
  path += '/';
  path += name;
  return path;
}

// Whether the entry NAME of the directory DIR is a regular file, not
// following a link; fills ST.
bool isRegularEntry(int dir, const char* name, struct stat& st) {
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<int> lockStore(const Store& store) {
  std::error_code ec;
  std::filesystem::create_directories(store.root, ec);
  if (ec) return fail("create " + store.root, ec.message());
  int fd = open(store.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", store.root, errno);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  int err = errno;
  close(fd);
  if (err == EWOULDBLOCK) {
    return fail(store.root, "in use by another running ravlo-file-server");
  }
  return sysError("lock", store.root, err);
}

Status openStore(const Store& store) {
  std::error_code ec;
  std::filesystem::create_directories(store.root, ec);
  if (ec) return fail("create " + store.root, ec.message());
  DIR* dir = opendir(store.root.c_str());
  if (dir == nullptr) return sysError("open", store.root, errno);
  while (dirent* entry = readdir(dir)) {
    struct stat st;
    if (std::string_view(entry->d_name).starts_with(kTempPrefix) &&
        isRegularEntry(dirfd(dir), entry->d_name, st)) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
  return Ok{};
}

Result<PendingFile> beginUpload(const Store& store) {
  std::string path = pathOf(store, kTempPrefix) + "XXXXXX";
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return sysError("create temporary file in", store.root, errno);
  return PendingFile{fd, std::move(path), 0};
}

Status writeUpload(PendingFile& file, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(file.fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("write", file.tempPath, errno);
    data.remove_prefix(static_cast<size_t>(n));
    file.size += static_cast<std::uint64_t>(n);
  }
  return Ok{};
}

Result<std::string> commitUpload(const Store& store, PendingFile& file, std::string_view name) {
  // The data must be on disk before the file shows up under its name.
  int err = 0;
  if (fdatasync(file.fd) != 0 || fchmod(file.fd, 0644) != 0) err = errno;
  if (close(file.fd) != 0 && err == 0) err = errno;
  file.fd = -1;
  if (err != 0) {
    unlink(file.tempPath.c_str());
    return sysError("finish", file.tempPath, err);
  }
  // A hard link is created only when the name is free, so a concurrent upload
  // of the same name or an existing file is never replaced.
  for (int n = 0; n <= kMaxNumbered; n++) {
    std::string candidate = n == 0 ? std::string(name) : numberedName(name, n);
    std::string path = pathOf(store, candidate);
    if (link(file.tempPath.c_str(), path.c_str()) == 0) {
      unlink(file.tempPath.c_str());
      return candidate;
    }
    if (errno != EEXIST) {
      err = errno;
      unlink(file.tempPath.c_str());
      return sysError("store", path, err);
    }
  }
  unlink(file.tempPath.c_str());
  return fail("store " + pathOf(store, name), "no free name");
}

void abandonUpload(PendingFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  if (!file.tempPath.empty()) unlink(file.tempPath.c_str());
}

Result<std::vector<StoredFile>> listFiles(const Store& store) {
  DIR* dir = opendir(store.root.c_str());
  if (dir == nullptr) return sysError("open", store.root, errno);
  std::vector<StoredFile> files;
  while (dirent* entry = readdir(dir)) {
    struct stat st;
    if (!isValidName(entry->d_name) || !isRegularEntry(dirfd(dir), entry->d_name, st)) continue;
    files.push_back({entry->d_name, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
  }
  closedir(dir);
  std::sort(files.begin(), files.end(), [](const StoredFile& a, const StoredFile& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    return a.name < b.name;
  });
  return files;
}

Result<OpenedFile> openFile(const Store& store, std::string_view name) {
  if (!isValidName(name)) return fail("open " + std::string(name), "invalid name");
  std::string path = pathOf(store, name);
  // O_NOFOLLOW refuses a link; O_NONBLOCK keeps a planted FIFO from blocking.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return sysError("open", path, errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail("open " + path, "not a regular file");
  }
  return OpenedFile{fd, static_cast<std::uint64_t>(st.st_size)};
}

Result<std::size_t> readAt(const OpenedFile& file, char* buf, std::size_t size,
                           std::uint64_t offset) {
  for (;;) {
    ssize_t n = pread(file.fd, buf, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail("read", std::strerror(errno));
  }
}

void closeFile(OpenedFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
}

Result<bool> removeFile(const Store& store, std::string_view name) {
  if (!isValidName(name)) return false;
  std::string path = pathOf(store, name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return sysError("delete", path, errno);
  }
  if (!S_ISREG(st.st_mode)) return false;
  if (unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return sysError("delete", path, errno);
}

}  // namespace ravlo::server
