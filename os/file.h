// Files, directories, temporary files and random numbers behind one small
// interface; each platform has its own implementation. Error texts read like
// a system tool's: "<op> <path>: <reason>", e.g.
// "open /x/y: No such file or directory".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ravlo::os {

enum class FileType {
  kRegular,
  kDirectory,
  kLink,   // only from lstatPath
  kOther,  // a named pipe, a socket, a device, ...
};

struct FileInfo {
  FileType type = FileType::kRegular;
  std::uint64_t size = 0;

  bool isDir() const { return type == FileType::kDirectory; }
};

// Information on PATH, following symbolic links.
Result<FileInfo> statPath(const std::string& path);

// Information on PATH itself; a symbolic link is not followed.
Result<FileInfo> lstatPath(const std::string& path);

// The names in directory DIR except "." and "..", sorted in ascending byte
// order.
Result<std::vector<std::string>> readDirNames(const std::string& dir);

// An open file; closes itself when destroyed. Move-only.
struct File {
#ifdef _WIN32
  using Handle = void*;
  static constexpr Handle kInvalid = nullptr;
#else
  using Handle = int;
  static constexpr Handle kInvalid = -1;
#endif

  File() = default;
  File(Handle h, std::string p) : handle(h), path(std::move(p)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const {
    return handle != kInvalid;
  }

  Handle handle = kInvalid;
  std::string path;  // as opened, for error texts
};

// The error for PATH when it is not a regular file:
// "open PATH: not a regular file".
Error notRegularFile(std::string_view path);

// Opens the regular file PATH for reading. Anything else (a directory, a
// named pipe, a device, ...) fails with notRegularFile or the system's "Is a
// directory", and opening never waits for a peer or a device.
Result<File> openRead(const std::string& path);

// The whole regular file PATH, if it holds at most MAX bytes.
Result<std::string> readWholeFile(const std::string& path, std::size_t max);

// What tells that an open file was written to: its size and its
// modification and change times (in the system's own units).
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  bool operator==(const FileStamp&) const = default;
};

// The open file's current stamp.
Result<FileStamp> fileStamp(const File& file);

// Reads up to N bytes at OFFSET without moving the current position; 0
// means OFFSET is at or past the end.
Result<std::size_t> readAt(File& file, std::uint64_t offset, char* buf, std::size_t n);

// Writes all of DATA at the current position.
Status writeAll(File& file, std::string_view data);

// Closes the file, reporting a failure to close; the file is closed after
// this call either way.
Status closeFile(File& file);

// Removes the file (or empty directory) PATH.
Status removePath(const std::string& path);

// The directory for temporary files: POSIX $TMPDIR when set and not empty,
// else "/tmp"; on Windows the system's temporary path.
std::string tempDir();

struct TempFile {
  File file;         // open for reading and writing
  std::string path;  // full path, in tempDir()
};

// Creates PATH exclusively, readable and writable by its owner only, and
// opens it for reading and writing. A name already taken fails with
// ErrorKind::kExists.
Result<File> createNew(const std::string& path);

// Creates a new file in tempDir() named after PATTERN, its last "*"
// replaced by a random decimal number (appended when PATTERN has no "*").
// The file is created exclusively, readable and writable by its owner only;
// a name that already exists makes it try a new number.
Result<TempFile> createTemp(std::string_view pattern);

// Fills BUF with N bytes from the system's secure random source.
Status secureRandom(void* buf, std::size_t n);

// A random number, good enough for names (not for secrets).
std::uint32_t randomU32();

}  // namespace ravlo::os
