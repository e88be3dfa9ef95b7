/*
 * Holds the parts of the file interface that are the same on every platform, built on primitives
 * such as openRead, readAt, createNew and closeFile. A File has one owner at a time: moving
 * empties the source, so a handle is closed once.
 */
#include "os/file.h"

#include <chrono>

#include "os/path.h"

namespace ravlo::os {

File::File(File&& other) noexcept : handle(other.handle), path(std::move(other.path)) {
  other.handle = kInvalid;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)closeFile(*this);
    handle = other.handle;
    path = std::move(other.path);
    other.handle = kInvalid;
  }
  return *this;
}

File::~File() {
  (void)closeFile(*this);
}

Error notRegularFile(std::string_view path) {
  std::string text = "open ";
  text += path;
  text += ": not a regular file";
  return Error{std::move(text)};
}

std::uint32_t randomU32() {
  std::uint32_t v = 0;
  if (secureRandom(&v, sizeof v)) return v;
  // Without the system source a mix of the clock still does for names.
  auto x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::uint32_t>(x);
}

Result<TempFile> createTemp(std::string_view pattern) {
  std::string dir = tempDir();
  const char sep = kHostStyle == PathStyle::kWindows ? '\\' : '/';
  // back() needs a non-empty string, so tempDir() must not return an empty one.
  if (dir.back() != '/' && dir.back() != sep) dir += sep;
  std::string_view head = pattern;
  std::string_view tail;
  // Only the last star is replaced: "a*b*.txt" gives head "a*b" and tail ".txt".
  if (const std::size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    head = pattern.substr(0, star);
    tail = pattern.substr(star + 1);
  }
  // A taken name makes it draw another number; bounded, so a full folder
  // can't loop for ever.
  constexpr int kTries = 10000;
  for (int i = 0;; ++i) {
    std::string path = dir;
    path += head;
    path += std::to_string(randomU32());
    path += tail;
    auto file = createNew(path);
    if (file) return TempFile{std::move(*file), path};
    // Errors other than a taken name return at once; the 10000th taken name returns its kExists
    // error.
    if (file.errorKind() != ErrorKind::kExists || i + 1 == kTries)
      return std::move(file).takeError();
  }
}

Result<std::string> readWholeFile(const std::string& path, std::size_t max) {
  auto file = openRead(path);
  if (!file) return std::move(file).takeError();
  std::string data;
  char buf[65536];
  for (;;) {
    auto n = readAt(*file, data.size(), buf, sizeof buf);
    if (!n) return std::move(n).takeError();
    if (*n == 0) return data;
    // Tested before appending, so data never exceeds max. With max 70000, a 100000-byte file
    // passes at 65536 and fails when the next 34464 bytes arrive.
    if (data.size() + *n > max) return Error{path + ": file too large"};
    data.append(buf, *n);
  }
}

}  // namespace ravlo::os
