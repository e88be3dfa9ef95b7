// The SHA-256 of each stored file, kept beside it so that it survives a
// restart: one small record per file in the state folder ("digests/<name>"),
// valid only while the file's size, time and identity are the ones it names.
// Digests of files that other programs put into the root are worked out by
// a background thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "server/index.h"

namespace ravlo::server {

struct Store;

// The kept digest of FILE (its name, size, time and identity); empty when
// none is kept or the record is for another state of the file.
std::string loadDigest(const std::string& root, const StoredFile& file);

// Keeps FILE's digest (FILE.sha256).
Status saveDigest(const std::string& root, const StoredFile& file);

// Drops the kept digest of NAME.
void forgetDigest(const std::string& root, std::string_view name);

// The thread that fills in the digests the index lacks: at start and
// whenever woken, it takes each such file's kept digest or, failing that,
// reads the file.
struct DigestFiller {
  std::mutex mutex;
  std::condition_variable wake;
  bool pending = true;
  bool stopping = false;
  std::thread thread;
};

void startFiller(DigestFiller& filler, const Store& store);

// Asks for another round.
void wakeFiller(DigestFiller& filler);

void stopFiller(DigestFiller& filler);

}  // namespace ravlo::server
