// The listing index of shared storage: every stored file, loaded from the
// names database at start and kept current by the changes the database
// announces, so that pages are answered from memory and a change made
// through any service shows up in every service's index within a moment.
// A thread follows the announcements; when its connection is lost it
// connects again and loads everything anew, since changes meanwhile were
// not heard.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "base/result.h"
#include "server/index.h"
#include "server/name_db.h"

namespace ravlo::server {

struct NameIndex {
  std::mutex mutex;
  FileIndex files;    // guarded by mutex
  bool live = false;  // guarded by mutex: false while the changes are not heard

  NameDb* db = nullptr;
  int wake[2] = {-1, -1};  // a pipe that stops the thread
  std::atomic<bool> stopping{false};
  std::thread feeder;

  NameIndex() = default;
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;
  ~NameIndex();
};

// Loads every name of DB and starts following its changes. DB must outlast
// the index.
Status startNameIndex(NameIndex& index, NameDb& db);

// Stops following the changes; the index keeps what it holds.
void stopNameIndex(NameIndex& index);

// Applies CHANGE, as heard or as made by this service (so that its own
// changes show at once): a removal drops the file only while the index
// holds the same one (its identity).
void applyChange(NameIndex& index, const NameChange& change);

}  // namespace ravlo::server
