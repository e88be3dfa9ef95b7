/*
 * Keeps a small text record of each file's digest and runs the thread that fills in missing ones.
 * Loading rebuilds the record from the file's present state and compares the whole text, so a
 * stale or cut-off record counts as none. The thread and its callers share only the filler's
 * flags, under its mutex.
 */
#include "server/digests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "server/names.h"
#include "server/store.h"

namespace ravlo::server {
namespace {

std::string digestsDir(const std::string& root) {
  return root + "/" + std::string(kStateDir) + "/digests";
}

// The record's text: the digest in hexadecimal, then the size, identity and
// time of the file state it belongs to.
std::string recordText(const StoredFile& file, std::string_view sha256) {
  // Two 20-digit numbers, a 20-character time, nine decimals, five separators and the final NUL
  // make 75 at most.
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, " %" PRIu64 " %" PRIu64 " %lld.%09ld\n", file.size,
                file.identity, static_cast<long long>(file.modified.tv_sec),
                static_cast<long>(file.modified.tv_nsec));
  return hexText(sha256) + stamp;
}

}  // namespace

std::string loadDigest(const std::string& root, const StoredFile& file) {
  if (!isValidName(file.name)) return {};
  std::string path = digestsDir(root) + "/" + file.name;
  // O_NONBLOCK keeps a fifo of this name from blocking the open, and O_NOFOLLOW refuses a link.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  // Also catches a failed read, whose -1 must not reach the cast below.
  if (n <= 64) return {};
  std::string_view text(buf, static_cast<size_t>(n));
  auto sha256 = hexBytes(text.substr(0, 64));
  if (!sha256 || text != recordText(file, *sha256)) return {};
  return *sha256;
}

Status saveDigest(const std::string& root, const StoredFile& file) {
  std::string dir = digestsDir(root);
  std::string state = root + "/" + std::string(kStateDir);
  // A lost record only costs reading the file again, so nothing is synced.
  mkdir(state.c_str(), 0755);
  // Usually both directories exist already; if one can't be made, mkostemp reports it.
  mkdir(dir.c_str(), 0755);
  // Made in the same directory so that rename replaces the old record in one step, and a reader
  // never sees half of one.
  std::string temp = dir + "/" + std::string(kTempPrefix) + "XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("create digest record in " + dir, std::strerror(errno));
  std::string text = recordText(file, file.sha256);
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  std::string path = dir + "/" + file.name;
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return fail("keep digest " + path, std::strerror(err));
  }
  return Ok{};
}

void forgetDigest(const std::string& root, std::string_view name) {
  if (!isValidName(name)) return;
  unlink((digestsDir(root) + "/" + std::string(name)).c_str());
}

namespace {

// One round: first the kept digests, which are quick, then the files that
// must be read. Stops early when the filler is stopping.
void fillRound(DigestFiller& filler, const Store& store) {
  auto stopping = [&] {
    std::lock_guard lock(filler.mutex);
    return filler.stopping;
  };
  std::vector<StoredFile> files = filesWithoutDigest(store);
  for (bool read : {false, true}) {
    for (const StoredFile& f : files) {
      if (stopping()) return;
      // The list may be out of date by now, so a file that can't be opened is passed over.
      auto opened = openFile(store, f.name);
      if (!opened) continue;
      static_cast<void>(fileDigest(store, f.name, opened.value(), read));
      closeFile(opened.value());
    }
  }
}

}  // namespace

void startFiller(DigestFiller& filler, const Store& store) {
  // The thread has its own copy of the store but refers to the filler, which must outlive it.
  filler.thread = std::thread([&filler, store] {
    for (;;) {
      {
        std::unique_lock lock(filler.mutex);
        filler.wake.wait(lock, [&] { return filler.pending || filler.stopping; });
        if (filler.stopping) return;
        // Cleared before the round, so a wake during it leads to another round; several such wakes
        // merge into one.
        filler.pending = false;
      }
      fillRound(filler, store);
    }
  });
}

void wakeFiller(DigestFiller& filler) {
  {
    // Setting the flag under the mutex keeps a wake from being lost between the thread's check and
    // its sleep.
    std::lock_guard lock(filler.mutex);
    filler.pending = true;
  }
  filler.wake.notify_one();
}

void stopFiller(DigestFiller& filler) {
  {
    std::lock_guard lock(filler.mutex);
    filler.stopping = true;
  }
  filler.wake.notify_one();
  // Waits for the round to notice the flag, which it checks before each file.
  if (filler.thread.joinable()) filler.thread.join();
}

}  // namespace ravlo::server
