// The listing index: every stored file with its size and time, kept in
// listing order (newest first, files of the same time by name), so that a
// page costs time in proportion to its length; and, for each name that has
// numbered forms, which numbers are taken, so that the first free one is
// found without trying every number. Not locked: its owner locks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ravlo::server {

// One stored file, with its SHA-256 (its bytes; empty while not known).
struct StoredFile {
  std::string name;
  std::uint64_t size = 0;
  std::timespec modified{};
  std::uint64_t identity = 0;  // the inode number
  std::string sha256;
};

// Whether A comes before B in the listing.
bool listedBefore(const StoredFile& a, const StoredFile& b);

struct FileIndex {
  struct Meta {
    std::uint64_t size = 0;
    std::timespec modified{};
    std::uint64_t identity = 0;
    std::string sha256;
  };
  using Files = std::unordered_map<std::string, Meta>;
  // The taken numbers of one name's numbered forms; all below firstFree are
  // taken.
  struct Numbers {
    std::vector<bool> taken;
    int firstFree = 1;
  };

  Files files;
  // The files in reverse listing order, so that new files, the newest,
  // are appended.
  std::vector<const Files::value_type*> order;
  std::unordered_map<std::string, Numbers> numbers;
};

// Adds FILE, or updates the file of its name. A file whose size, time and
// identity are unchanged keeps its known digest when FILE brings none; a
// changed one has only FILE's.
void putFile(FileIndex& index, const StoredFile& file);

// The file NAME, if the index holds it.
std::optional<StoredFile> findFile(const FileIndex& index, std::string_view name);

// Removes the file NAME if present.
void dropFile(FileIndex& index, std::string_view name);

bool hasFile(const FileIndex& index, std::string_view name);

// Empties the index and fills it with FILES.
void resetIndex(FileIndex& index, std::vector<StoredFile> files);

// The files at listing positions [BEGIN, END).
std::vector<StoredFile> filesAt(const FileIndex& index, std::size_t begin, std::size_t end);

// The smallest number above AFTER whose numbered form of NAME the index
// holds no file under.
int nextFreeNumber(const FileIndex& index, std::string_view name, int after);

}  // namespace ravlo::server
