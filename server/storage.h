// The service's storage behind one face: stored files (written whole, then
// named; listed a page at a time; read; deleted) and the unfinished
// resumable uploads. A local folder and shared storage (a bucket for the
// bytes, a database for the names) are its two kinds; nothing outside them
// knows which one is in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "server/hashing.h"
#include "server/index.h"
#include "server/settings.h"

namespace ravlo::server {

// A failure of storage that cannot be reached just now (the database or the
// bucket is down or overloaded) has the kind kUnavailable: the request may
// be sent again later, and gets 503 with this Retry-After (seconds).
inline constexpr char kRetryAfterSeconds[] = "5";

// What a new file was stored as: its name and SHA-256.
struct StoredUpload {
  std::string name;
  std::string sha256;
};

// The files on the 1-based page of a listing, and how many there are in all.
struct FilePage {
  std::size_t total = 0;
  std::vector<StoredFile> files;
};

// Unfinished uploads held at once, in all and for each access token.
inline constexpr std::size_t kMaxPartials = 1000;
inline constexpr std::size_t kMaxPartialsPerOwner = 100;

// An unfinished resumable upload. A completed one keeps its record, with the
// file it was stored as, until it expires.
struct PartialInfo {
  std::string id;
  std::uint64_t length = 0;  // of the whole file
  std::string name;          // to be stored under
  std::string metadata;      // the Upload-Metadata field as sent
  std::string owner;         // a digest of the token that made it; empty without tokens
  std::time_t expires = 0;
  std::uint64_t offset = 0;  // bytes received and kept durably
  std::string stored;        // once complete: the public path of the stored file
  std::string sha256;        // once complete: the stored file's digest
  bool busy = false;         // a PATCH is writing to it
};

// A new file being written. Dropped before it is committed, it leaves
// nothing behind.
class UploadWriter {
 public:
  virtual ~UploadWriter() = default;
  virtual Status write(std::string_view data) = 0;
  virtual std::uint64_t size() const = 0;  // bytes written so far
};

// A stored file opened for reading, as it was when opened.
class StoredReader {
 public:
  virtual ~StoredReader() = default;
  // Its name, size, time and identity (which changes when another file
  // takes the name); the digest may be empty.
  virtual const StoredFile& file() const = 0;
  // Its SHA-256, worked out when not known.
  virtual Result<std::string> sha256() = 0;
  // Tells that LENGTH bytes from FIRST on are to be read, in order, so that
  // they may be fetched ahead.
  virtual void willRead(std::uint64_t first, std::uint64_t length) {
    static_cast<void>(first);
    static_cast<void>(length);
  }
  // Reads up to SIZE bytes at OFFSET into BUF: the count read, 0 at the end.
  virtual Result<std::size_t> readAt(char* buf, std::size_t size, std::uint64_t offset) = 0;
  // A descriptor that a reply may be sent from directly, given to the caller
  // (who closes it); -1 when the bytes come only through readAt.
  virtual int takeDescriptor() { return -1; }
};

// An unfinished upload claimed by one PATCH: its bytes go after its offset.
// Dropped without release or completion, it is released keeping what was
// written.
class ClaimedPartial {
 public:
  virtual ~ClaimedPartial() = default;
  // Writes DATA; false when a later request for the upload took it over
  // (nothing is written then).
  virtual Result<bool> write(std::string_view data) = 0;
  // Whether a later request for the upload took it over, as far as this
  // claim has learnt (on shared storage, when it next kept its bytes).
  virtual bool takenOver() const = 0;
  // The offset when claimed with what was written since.
  virtual std::uint64_t size() const = 0;
  // The SHA-256 state of all its bytes so far.
  virtual const Hasher& hash() const = 0;
  // Gives the upload back: with KEEP what was written is kept durably and
  // becomes its offset, otherwise it is cut back to where it was.
  virtual void release(bool keep) = 0;
  // Stores the upload, all of it received, as a form upload would, and
  // keeps what it was stored as in its record. On failure it is gone.
  virtual Result<StoredUpload> complete() = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  virtual Result<std::unique_ptr<UploadWriter>> beginFile() = 0;
  // Stores FILE under NAME, or under the first free numbered form of NAME
  // ("a (1).png", "a (2).png", ...), never replacing a file; once the reply
  // says so, the file survives a crash. FILE is used up either way.
  virtual Result<StoredUpload> commitFile(UploadWriter& file, std::string_view name) = 0;

  // The files on the 1-based PAGE of PAGESIZE in listing order (newest
  // first, files of the same time by name).
  virtual Result<FilePage> listPage(std::int64_t page, std::int64_t pageSize) = 0;

  // The stored file NAME; none when there is no such file.
  virtual Result<std::unique_ptr<StoredReader>> openFile(std::string_view name) = 0;

  // Deletes the stored file NAME, durably; false when there is none.
  virtual Result<bool> removeFile(std::string_view name) = 0;

  // Unfinished resumable uploads.
  // Seconds an upload lasts after its last data.
  virtual std::time_t partialLifetime() const = 0;
  // Starts an upload described by INFO (length, name, metadata, owner) and
  // returns it with its new id and expiry; none when the limits are reached.
  virtual Result<std::optional<PartialInfo>> createPartial(PartialInfo info) = 0;
  // The upload ID, unless it is another OWNER's. A client that asks about
  // its upload has lost the connection of a PATCH still writing to it: that
  // PATCH is stopped, on whichever service it runs, and what it wrote kept
  // as far as it is durable.
  virtual Result<std::optional<PartialInfo>> findPartial(std::string_view id,
                                                         std::string_view owner) = 0;
  // Removes the upload ID; false when a PATCH is writing to it.
  virtual Result<bool> removePartial(std::string_view id) = 0;
  // Claims the upload ID for one PATCH; none when another one holds it.
  virtual Result<std::unique_ptr<ClaimedPartial>> claimPartial(std::string_view id) = 0;
  // Removes the uploads past their expiry.
  virtual void dropExpiredPartials(std::time_t now) = 0;

  // Reads the storage's credentials again (on SIGHUP); a failure keeps the
  // ones in use. Nothing to do for storage without any.
  virtual Status reloadCredentials() { return Ok{}; }
};

// Opens the storage SETTINGS choose: shared storage when a database is
// given, else the local folder.
Result<std::unique_ptr<Storage>> openStorage(const Settings& settings);

}  // namespace ravlo::server
