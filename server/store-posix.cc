#include "server/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "server/digests.h"
#include "server/listing.h"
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

StoredFile storedFile(std::string name, const struct stat& st) {
  return {std::move(name),
          static_cast<std::uint64_t>(st.st_size),
          st.st_mtim,
          static_cast<std::uint64_t>(st.st_ino),
          {}};
}

// Whether A and B are the same state of a file.
bool sameState(const StoredFile& a, const StoredFile& b) {
  return a.size == b.size && a.identity == b.identity && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

// Brings the index entry of NAME in line with the directory.
void refreshEntry(const Store& store, FileIndex& files, const std::string& name) {
  struct stat st;
  if (isValidName(name) && lstat(pathOf(store, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    putFile(files, storedFile(name, st));
  } else {
    dropFile(files, name);
  }
}

// Applies the changes queued by the watch since the last call; after a lost
// event the whole root is read again. Called with the index locked.
Status catchUp(const Store& store, WatchedIndex& index) {
  alignas(inotify_event) char buf[64 * 1024];
  bool reread = false;
  for (;;) {
    ssize_t n = read(index.watch, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) reread = true;
      if (reread || event->len == 0) continue;
      std::string name(event->name);  // NUL-padded
      if (isValidName(name)) refreshEntry(store, index.files, name);
    }
  }
  if (!reread) return Ok{};
  auto files = listFiles(store);
  if (!files) return std::move(files).takeError();
  resetIndex(index.files, std::move(files).value());
  return Ok{};
}

// Syncs the directory of the store, so that its entries survive a crash.
Status syncRoot(const Store& store) {
  int fd = open(store.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", store.root, errno);
  int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  if (err != 0) return sysError("sync", store.root, err);
  return Ok{};
}

}  // namespace

WatchedIndex::~WatchedIndex() {
  if (watch >= 0) close(watch);
}

Status indexStore(Store& store) {
  auto index = std::make_shared<WatchedIndex>();
  index->watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (index->watch < 0) return sysError("watch", store.root, errno);
  // Watching starts before the directory is read, so nothing is missed.
  constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_ATTRIB | IN_ONLYDIR | IN_EXCL_UNLINK;
  if (inotify_add_watch(index->watch, store.root.c_str(), kChanges) < 0) {
    return sysError("watch", store.root, errno);
  }
  auto files = listFiles(store);
  if (!files) return std::move(files).takeError();
  resetIndex(index->files, std::move(files).value());
  store.index = std::move(index);
  return Ok{};
}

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
  return PendingFile{fd, std::move(path), 0, newHasher()};
}

Status writeUpload(PendingFile& file, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(file.fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("write", file.tempPath, errno);
    hashData(file.hash, data.substr(0, static_cast<size_t>(n)));
    data.remove_prefix(static_cast<size_t>(n));
    file.size += static_cast<std::uint64_t>(n);
  }
  return Ok{};
}

namespace {

// Links the finished upload under the first free form of NAME, and adds
// it to the index. A hard link is created only when the name is free, so a
// concurrent upload of the same name or an existing file is never replaced.
// The index tells which names are taken; a name it does not hold may still
// be taken by something it does not list (a link, a directory).
Result<std::string> linkFree(const Store& store, const PendingFile& file, std::string_view name,
                             const struct stat& st, const std::string& sha256) {
  std::unique_lock<std::mutex> lock;
  FileIndex* files = nullptr;
  if (store.index) {
    lock = std::unique_lock(store.index->mutex);
    if (Status st = catchUp(store, *store.index); !st) return std::move(st).takeError();
    files = &store.index->files;
  }
  for (int n = 0; n <= kMaxNumbered;) {
    std::string candidate = n == 0 ? std::string(name) : numberedName(name, n);
    if (files == nullptr || n > 0 || !hasFile(*files, candidate)) {
      std::string path = pathOf(store, candidate);
      if (link(file.tempPath.c_str(), path.c_str()) == 0) {
        StoredFile stored = storedFile(candidate, st);
        stored.sha256 = sha256;
        if (files != nullptr) putFile(*files, stored);
        // Without its record the digest is worked out again when needed.
        static_cast<void>(saveDigest(store.root, stored));
        return candidate;
      }
      if (errno != EEXIST) return sysError("store", path, errno);
    }
    n = files != nullptr ? nextFreeNumber(*files, name, n) : n + 1;
  }
  return fail("store " + pathOf(store, name), "no free name");
}

}  // namespace

Result<StoredUpload> commitUpload(const Store& store, PendingFile& file, std::string_view name) {
  std::string sha256 = finishHash(file.hash);
  // The data must be on disk before the file shows up under its name.
  int err = 0;
  struct stat st {};
  if (fdatasync(file.fd) != 0 || fchmod(file.fd, 0644) != 0 || fstat(file.fd, &st) != 0) {
    err = errno;
  }
  if (close(file.fd) != 0 && err == 0) err = errno;
  file.fd = -1;
  if (err != 0) {
    unlink(file.tempPath.c_str());
    return sysError("finish", file.tempPath, err);
  }
  auto stored = linkFree(store, file, name, st, sha256);
  unlink(file.tempPath.c_str());
  if (!stored) return std::move(stored).takeError();
  // The name must be on disk before the upload is reported as stored.
  if (Status synced = syncRoot(store); !synced) {
    // Withdrawn, since the upload is reported as failed.
    static_cast<void>(removeFile(store, stored.value()));
    return std::move(synced).takeError();
  }
  return StoredUpload{std::move(stored).value(), sha256};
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
    files.push_back(storedFile(entry->d_name, st));
  }
  closedir(dir);
  std::sort(files.begin(), files.end(), listedBefore);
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
  return OpenedFile{fd, static_cast<std::uint64_t>(st.st_size), st.st_mtim,
                    static_cast<std::uint64_t>(st.st_ino)};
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
  std::unique_lock<std::mutex> lock;
  if (store.index) lock = std::unique_lock(store.index->mutex);
  std::string path = pathOf(store, name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return sysError("delete", path, errno);
  }
  if (!S_ISREG(st.st_mode)) return false;
  if (unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return sysError("delete", path, errno);
  }
  if (store.index) dropFile(store.index->files, name);
  forgetDigest(store.root, name);
  if (lock.owns_lock()) lock.unlock();
  // The removal must be on disk before it is reported: a crash must not
  // bring back a file its user was told is deleted. The index already
  // matches the folder either way.
  if (Status synced = syncRoot(store); !synced) return std::move(synced).takeError();
  return true;
}

Result<std::string> fileDigest(const Store& store, std::string_view name, const OpenedFile& file,
                               bool read) {
  StoredFile f{std::string(name), file.size, file.modified, file.identity, {}};
  // The index entry of NAME when it is of this state of the file; called
  // with the index locked.
  auto indexed = [&]() -> std::optional<StoredFile> {
    auto known = findFile(store.index->files, name);
    if (!known || !sameState(*known, f)) return std::nullopt;
    return known;
  };
  if (store.index) {
    std::lock_guard lock(store.index->mutex);
    if (auto known = indexed(); known && !known->sha256.empty()) return known->sha256;
  }
  f.sha256 = loadDigest(store.root, f);
  if (f.sha256.empty()) {
    if (!read) return std::string();
    auto hashed = hashFile(file.fd);
    if (!hashed) return hashed;
    f.sha256 = std::move(hashed).value();
    static_cast<void>(saveDigest(store.root, f));
  }
  if (store.index) {
    std::lock_guard lock(store.index->mutex);
    if (indexed()) putFile(store.index->files, f);
  }
  return f.sha256;
}

std::vector<StoredFile> filesWithoutDigest(const Store& store) {
  std::vector<StoredFile> out;
  if (!store.index) return out;
  std::lock_guard lock(store.index->mutex);
  static_cast<void>(catchUp(store, *store.index));
  for (const auto& [name, meta] : store.index->files.files) {
    if (meta.sha256.empty()) out.push_back({name, meta.size, meta.modified, meta.identity, {}});
  }
  return out;
}

Result<FilePage> listPage(const Store& store, std::int64_t page, std::int64_t pageSize) {
  if (!store.index) {
    auto files = listFiles(store);
    if (!files) return std::move(files).takeError();
    Slice slice = pageSlice(files->size(), page, pageSize);
    return FilePage{files->size(),
                    {files->begin() + static_cast<std::ptrdiff_t>(slice.begin),
                     files->begin() + static_cast<std::ptrdiff_t>(slice.end)}};
  }
  std::lock_guard lock(store.index->mutex);
  if (Status st = catchUp(store, *store.index); !st) return std::move(st).takeError();
  const FileIndex& files = store.index->files;
  Slice slice = pageSlice(files.order.size(), page, pageSize);
  return FilePage{files.order.size(), filesAt(files, slice.begin, slice.end)};
}

}  // namespace ravlo::server
