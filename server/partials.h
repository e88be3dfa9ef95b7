// Unfinished resumable uploads, kept in the state folder under the storage
// root so that they survive a restart of the service: "uploads/<id>" holds
// the bytes received (its size is the offset) and "uploads/<id>.info" what
// the upload is. A completed upload keeps its record, with the file it was
// stored as, until it expires; its bytes are then a stored file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "server/hashing.h"
#include "server/storage.h"
#include "server/store.h"

namespace ravlo::server {

// The hold of one PATCH on an upload. A later request for the upload takes
// it over from a PATCH whose connection went silent (cut on the client's
// side, unknown to this one): the hold is revoked under its mutex, which
// every write of the PATCH takes, so that no byte of it lands afterwards.
struct PartialClaim {
  std::mutex mutex;
  bool revoked = false;  // guarded by mutex
};

struct Partials {
  std::string dir;
  std::time_t lifetime = 86400;  // seconds an upload lasts after its last data

  struct Entry {
    PartialInfo info;
    Hasher hash;  // SHA-256 of the first offset bytes; empty when not worked out
    std::shared_ptr<PartialClaim> claim;  // while busy
  };
  std::mutex mutex;
  std::map<std::string, Entry> uploads;  // by id

  // The thread that removes expired uploads, and what stops it.
  std::condition_variable wake;
  bool stopping = false;
  std::thread sweeper;
};

// Creates the folder under ROOT when missing and takes up the uploads that an
// earlier run left; the expired ones are removed.
Status openPartials(Partials& partials, const std::string& root, std::time_t lifetime);

// Removes the uploads past their expiry.
void dropExpired(Partials& partials, std::time_t now);

// Starts and stops the thread that removes expired uploads every minute
// (sooner when they last less).
void startSweeper(Partials& partials);
void stopSweeper(Partials& partials);

// Starts an upload described by INFO (length, name, metadata, owner) and
// returns it with its new id and expiry; none when the limits are reached.
Result<std::optional<PartialInfo>> createPartial(Partials& partials, PartialInfo info);

// The upload ID, unless another OWNER's. A PATCH writing to it is stopped
// first, and what it wrote kept: a client that asks about its upload again
// has lost that PATCH's connection.
std::optional<PartialInfo> findPartial(Partials& partials, std::string_view id,
                                       std::string_view owner);

// Removes the upload ID; false when it is being written to.
bool removePartial(Partials& partials, std::string_view id);

// An upload claimed by one PATCH: its bytes go to the end of its file.
struct PartialWriter {
  Partials* partials = nullptr;  // null once released
  std::string id;
  std::uint64_t start = 0;  // the offset when claimed
  PendingFile file;         // size: the offset with what was written since
  std::shared_ptr<PartialClaim> claim;
};

// Claims the upload ID for writing at its offset; the digest of what it
// holds is worked out from disk when not known. None when it is busy.
Result<std::optional<PartialWriter>> claimPartial(Partials& partials, std::string_view id);

// Appends DATA to the claimed upload; false when the claim was taken over
// (nothing is written then).
Result<bool> writePartial(PartialWriter& writer, std::string_view data);

// Whether the claim was taken over by a later request.
bool claimRevoked(const PartialWriter& writer);

// Gives the upload back: with KEEP what was written is synced and becomes
// its offset, otherwise it is cut back to where it was. A claim taken over
// only lets go of its file.
void releasePartial(PartialWriter& writer, bool keep);

// Stores the upload, all of it received, as a form upload would, and keeps
// what it was stored as in its record.
Result<StoredUpload> completePartial(PartialWriter& writer, const Store& store);

}  // namespace ravlo::server
