/*
 * Keeps an in-memory list of stored files in step with the names database. Starting loads the list
 * on the caller's thread, then hands the open feed to a background thread that applies batches of
 * changes. When the feed fails, that thread clears the live flag and retries a full load until one
 * succeeds. The list and the flag are shared under the index's mutex; an atomic flag and a byte on
 * a pipe end the thread.
 */
#include "server/name_index.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

namespace ravlo::server {
namespace {

// How long the thread waits before connecting again.
constexpr std::chrono::milliseconds kRetryWait{1000};
// How long one wait for changes lasts at most.
constexpr std::chrono::milliseconds kReadWait{10000};

void applyTo(FileIndex& files, const NameChange& change) {
  if (change.added) {
    putFile(files, change.file);
    return;
  }
  auto it = files.files.find(change.file.name);
  if (it != files.files.end() && it->second.identity == change.file.identity) {
    dropFile(files, change.file.name);
  }
}

// Starts hearing the changes, then loads every name: a change made in
// between is both loaded and heard, and applying it again changes nothing.
Result<ChangeFeed> follow(NameIndex& index) {
  auto feed = listenForChanges(index.db->options);
  if (!feed) return feed;
  std::vector<StoredFile> files;
  // Loaded without the mutex, so readers can go on using the old list until the swap below.
  if (Status loaded =
          loadAll(*index.db, [&](StoredFile file) { files.push_back(std::move(file)); });
      !loaded) {
    return std::move(loaded).takeError();
  }
  std::lock_guard lock(index.mutex);
  resetIndex(index.files, std::move(files));
  index.live = true;
  return feed;
}

void setLive(NameIndex& index, bool live) {
  std::lock_guard lock(index.mutex);
  index.live = live;
}

void followChanges(NameIndex& index, ChangeFeed feed) {
  std::vector<NameChange> changes;
  while (!index.stopping) {
    // The first pass already has the feed that startNameIndex opened; a lost feed leaves conn
    // empty and leads back here.
    if (!feed.conn) {
      auto followed = follow(index);
      if (!followed) {
        pollfd wake{index.wake[0], POLLIN, 0};
        // Waiting on the pipe instead of sleeping lets a stop cut the retry pause short.
        poll(&wake, 1, static_cast<int>(kRetryWait.count()));
        continue;
      }
      feed = std::move(*followed);
    }
    changes.clear();
    if (Status read = readChanges(feed, index.wake[0], kReadWait, changes); !read) {
      feed = {};
      setLive(index, false);
      continue;
    }
    if (changes.empty()) continue;
    std::lock_guard lock(index.mutex);
    for (const auto& change : changes) applyTo(index.files, change);
  }
}

}  // namespace

NameIndex::~NameIndex() {
  stopNameIndex(*this);
}

Status startNameIndex(NameIndex& index, NameDb& db) {
  index.db = &db;
  auto followed = follow(index);
  if (!followed) return std::move(followed).takeError();
  if (pipe2(index.wake, O_CLOEXEC) != 0) return fail("name index", std::strerror(errno));
  index.stopping = false;
  index.feeder = std::thread(followChanges, std::ref(index), std::move(*followed));
  return Ok{};
}

void stopNameIndex(NameIndex& index) {
  if (index.feeder.joinable()) {
    // Set before the byte is written, so the woken thread finds the flag already true.
    index.stopping = true;
    [[maybe_unused]] ssize_t woken = write(index.wake[1], "x", 1);
    index.feeder.join();
  }
  // Closed only after the join, since the thread polls this pipe; the -1 makes a second stop
  // harmless.
  for (int& fd : index.wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  setLive(index, false);
}

void applyChange(NameIndex& index, const NameChange& change) {
  std::lock_guard lock(index.mutex);
  applyTo(index.files, change);
}

}  // namespace ravlo::server
