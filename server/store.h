// The storage root: uploads streamed into hidden temporary files and moved
// into place under a free name, listing, opening and deletion of stored files.
// Only regular files with valid names are ever listed, opened or deleted;
// symbolic links are never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "server/hashing.h"
#include "server/index.h"
#include "server/storage.h"

namespace ravlo::server {

// The listing index of a root, kept up to date with the changes that other
// programs make there by watching the root (inotify): the events queued
// since the last use are applied before each use, so a change made before a
// request is seen by it.
struct WatchedIndex {
  std::mutex mutex;
  FileIndex files;
  int watch = -1;  // the inotify descriptor

  WatchedIndex() = default;
  WatchedIndex(const WatchedIndex&) = delete;
  WatchedIndex& operator=(const WatchedIndex&) = delete;
  ~WatchedIndex();
};

// The storage directory, with its index once indexStore made one; without
// one, every listing reads the directory.
struct Store {
  std::string root;
  std::shared_ptr<WatchedIndex> index;
};

// Creates the root (with its parents) when missing and locks it, so that a
// second service cannot use it at the same time; the lock holds until the
// returned descriptor is closed. Take it before openStore, whose clean-up
// would otherwise remove a running service's temporaries.
Result<int> lockStore(const Store& store);

// Creates the root (with its parents) when missing and removes temporaries
// left by an earlier run.
Status openStore(const Store& store);

// Starts watching the root and builds its index. On failure the store
// stays without one.
Status indexStore(Store& store);

// An upload being written to its temporary file inside the root, with the
// SHA-256 of what was written so far.
struct PendingFile {
  int fd = -1;
  std::string tempPath;
  std::uint64_t size = 0;
  Hasher hash;
};

// Creates the temporary file of a new upload.
Result<PendingFile> beginUpload(const Store& store);

// Appends DATA to the upload.
Status writeUpload(PendingFile& file, std::string_view data);

// Moves the finished upload into place under NAME, or under the first free
// numbered form of NAME ("a (1).png", "a (2).png", ...), never replacing a
// file, keeps its digest, and syncs the directory so that the name survives
// a crash. Returns the name it was stored under and its SHA-256. The
// temporary file is gone afterwards, on success and failure alike.
Result<StoredUpload> commitUpload(const Store& store, PendingFile& file, std::string_view name);

// Closes and removes the temporary file of an upload that is not kept.
void abandonUpload(PendingFile& file);

// Every stored file in listing order, read from the directory.
Result<std::vector<StoredFile>> listFiles(const Store& store);

// The files on the 1-based PAGE of PAGESIZE files in listing order, and
// how many there are in all.
Result<FilePage> listPage(const Store& store, std::int64_t page, std::int64_t pageSize);

// A stored file opened for reading.
struct OpenedFile {
  int fd = -1;
  std::uint64_t size = 0;
  std::timespec modified{};
  std::uint64_t identity = 0;  // the inode number
};

// Opens the regular file NAME for reading. A name that is invalid, missing,
// a link or not a regular file gives an error.
Result<OpenedFile> openFile(const Store& store, std::string_view name);

// Reads up to SIZE bytes at OFFSET into BUF; returns the count read (0 at the
// end) or an error.
Result<std::size_t> readAt(const OpenedFile& file, char* buf, std::size_t size,
                           std::uint64_t offset);

void closeFile(OpenedFile& file);

// The SHA-256 of the stored file NAME, open as FILE: the one the index
// knows, else the kept one, else (when READ is set) read from FILE and kept.
// Empty when not known.
Result<std::string> fileDigest(const Store& store, std::string_view name, const OpenedFile& file,
                               bool read = true);

// The indexed files whose digest is not known yet.
std::vector<StoredFile> filesWithoutDigest(const Store& store);

// Deletes the regular file NAME and syncs the directory, so that the removal
// survives a crash. Gives false when there is no such file (an invalid name,
// a link and anything but a regular file count as none); an error when the
// removal or the sync failed (the index follows the folder in both cases).
Result<bool> removeFile(const Store& store, std::string_view name);

}  // namespace ravlo::server
