// The storage root: uploads streamed into hidden temporary files and moved
// into place under a free name, listing, opening and deletion of stored files.
// Only regular files with valid names are ever listed, opened or deleted;
// symbolic links are never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ravlo::server {

// The storage directory.
struct Store {
  std::string root;
};

// Creates the root (with its parents) when missing and locks it, so that a
// second service cannot use it at the same time; the lock holds until the
// returned descriptor is closed. Take it before openStore, whose clean-up
// would otherwise remove a running service's temporaries.
Result<int> lockStore(const Store& store);

// Creates the root (with its parents) when missing and removes temporaries
// left by an earlier run.
Status openStore(const Store& store);

// An upload being written to its temporary file inside the root.
struct PendingFile {
  int fd = -1;
  std::string tempPath;
  std::uint64_t size = 0;
};

// Creates the temporary file of a new upload.
Result<PendingFile> beginUpload(const Store& store);

// Appends DATA to the upload.
Status writeUpload(PendingFile& file, std::string_view data);

// Moves the finished upload into place under NAME, or under the first free
// numbered form of NAME ("a (1).png", "a (2).png", ...), never replacing a
// file. Returns the name it was stored under. The temporary file is gone
// afterwards, on success and failure alike.
Result<std::string> commitUpload(const Store& store, PendingFile& file, std::string_view name);

// Closes and removes the temporary file of an upload that is not kept.
void abandonUpload(PendingFile& file);

// One stored file.
struct StoredFile {
  std::string name;
  std::uint64_t size = 0;
  std::timespec modified{};
};

// Every stored file, newest first, files of the same time by name.
Result<std::vector<StoredFile>> listFiles(const Store& store);

// A stored file opened for reading.
struct OpenedFile {
  int fd = -1;
  std::uint64_t size = 0;
};

// Opens the regular file NAME for reading. A name that is invalid, missing,
// a link or not a regular file gives an error.
Result<OpenedFile> openFile(const Store& store, std::string_view name);

// Reads up to SIZE bytes at OFFSET into BUF; returns the count read (0 at the
// end) or an error.
Result<std::size_t> readAt(const OpenedFile& file, char* buf, std::size_t size,
                           std::uint64_t offset);

void closeFile(OpenedFile& file);

// Deletes the regular file NAME. Gives false when there is no such file (an
// invalid name, a link and anything but a regular file count as none).
Result<bool> removeFile(const Store& store, std::string_view name);

}  // namespace ravlo::server
