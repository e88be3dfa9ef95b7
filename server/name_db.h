// The names of shared storage, kept in PostgreSQL: one row per stored file
// (its name, the key of the object that holds its bytes, size, time and
// digest), the objects written or deleted but not yet settled, and the
// unfinished resumable uploads. A unique constraint decides who gets a name,
// so any number of services can use one database. The schema is created and
// migrated when the database is opened.
//
// Calls are thread-safe: each takes a connection from a small pool for its
// duration. A connection lost, or a database that can't be reached, gives an
// error of kind kUnavailable; the next call connects again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "server/index.h"

struct pg_conn;

namespace ravlo::server {

struct NameDbOptions {
  // A libpq connection string or URI, without a password: that comes from
  // libpq's password file.
  std::string conninfo;
  // The schema that holds the tables; empty for the connection's own
  // search path.
  std::string schema;
  // Names this service in the database (pending objects, upload leases and
  // its connections' application_name); empty for a random one.
  std::string instance;
  std::size_t connections = 8;
};

// Refuses a connection string that is malformed or carries a password.
Status checkConninfo(std::string_view conninfo);

struct ConnClose {
  void operator()(pg_conn* conn) const;
};
using ConnPtr = std::unique_ptr<pg_conn, ConnClose>;

// An open names database: its options and its connection pool.
struct NameDb {
  NameDbOptions options;
  std::mutex mutex;
  std::condition_variable freed;
  std::vector<ConnPtr> idle;
  std::size_t made = 0;  // connections handed out or idle
};

// Connects, and creates or migrates the schema (under an advisory lock, so
// that services starting at once take turns).
Result<std::unique_ptr<NameDb>> openNameDb(NameDbOptions options);

// The version of the schema in the database.
Result<int> schemaVersion(NameDb& db);

// A stored file's row: the file as the listing shows it (its identity is
// the row's number, never reused) and the key of its object.
struct NamedObject {
  StoredFile file;
  std::string objectKey;
};

// What an upload stores: its object, already written whole, and what it is.
struct NewFile {
  std::string objectKey;
  std::uint64_t size = 0;
  std::timespec modified{};
  std::string sha256;  // the digest's bytes
};

// Gives FILE the name WANTED, or the first free numbered form of it ("a
// (1).png", "a (2).png", ...), and returns that name. The object must be
// pending (addPendingObject); it stops being so in the same transaction.
Result<std::string> claimName(NameDb& db, std::string_view wanted, const NewFile& file);

// The file NAME, if there is one.
Result<std::optional<NamedObject>> findName(NameDb& db, std::string_view name);

// Removes the name NAME and returns its object's key, which moves to the
// objects to remove in the same transaction; none when there is no such
// name.
Result<std::optional<std::string>> removeName(NameDb& db, std::string_view name);

// Calls EACH with every stored file, read in batches through one cursor.
Status loadAll(NameDb& db, const std::function<void(StoredFile)>& each);

// Objects not settled yet. An object is made pending before it is written,
// and stays so until it gets a name or is deleted; a pending object whose
// writer has not touched it for a while is taken to be abandoned.
Status addPendingObject(NameDb& db, std::string_view key);

// Tells that the writer of KEY is still at it; false when the object is no
// longer pending (it was taken as abandoned, and must not be used).
Result<bool> touchPendingObject(NameDb& db, std::string_view key);

// Forgets KEY once its object is deleted (or was never written).
Status forgetObject(NameDb& db, std::string_view key);

// The keys of the objects to delete: those whose name was removed, and the
// pending ones untouched for longer than IDLE, which are taken from their
// writers first. Each is to be deleted and then forgotten.
Result<std::vector<std::string>> objectsToRemove(NameDb& db, std::chrono::seconds idle);

// Of KEYS (from a listing of the bucket), those the database knows nothing
// of: no name, not pending, not part of an unfinished upload.
Result<std::vector<std::string>> unknownObjects(NameDb& db, const std::vector<std::string>& keys);

// Unfinished resumable uploads, held in pieces: objects written one after
// the other, each pending until it is added.
struct UploadPiece {
  std::string objectKey;
  std::uint64_t size = 0;
};

struct UploadRecord {
  std::string id;
  std::uint64_t length = 0;  // of the whole file
  std::string name;          // to be stored under
  std::string metadata;      // the Upload-Metadata field as sent
  std::string owner;         // a digest of the token that made it
  std::time_t expires = 0;
  std::uint64_t offset = 0;  // bytes held in its pieces
  std::string storedName;    // once complete: the name it was stored under
  std::string sha256;        // once complete: the stored file's digest
  bool held = false;         // a writer's lease on it runs
};

// Starts the upload described by INFO (length, name, metadata, owner,
// expires) and returns it with its new id; none when MAX_TOTAL uploads, or
// MAX_PER_OWNER of its owner's, are unfinished already.
Result<std::optional<UploadRecord>> createUpload(NameDb& db, UploadRecord info,
                                                 std::size_t maxTotal, std::size_t maxPerOwner);

Result<std::optional<UploadRecord>> findUpload(NameDb& db, std::string_view id);

// Removes the upload ID and moves its pieces to the objects to remove;
// false when a writer holds it.
Result<bool> removeUpload(NameDb& db, std::string_view id);

// An upload held by one writer until its lease runs out or it is taken
// over: no other writer gets it meanwhile, and once it was taken over this
// one's changes are refused with kNotFound.
struct UploadClaim {
  UploadRecord upload;
  std::vector<UploadPiece> pieces;  // in order
  std::string lease;
};

// Claims the upload ID for LEASE; none when it is missing or held.
Result<std::optional<UploadClaim>> claimUpload(NameDb& db, std::string_view id,
                                               std::chrono::seconds lease);

// Extends the claim's lease to LEASE from now.
Status renewLease(NameDb& db, const UploadClaim& claim, std::chrono::seconds lease);

// Adds PIECE, a pending object written whole, to the end of the claimed
// upload, and sets its expiry to EXPIRES.
Status addPiece(NameDb& db, UploadClaim& claim, const UploadPiece& piece, std::time_t expires);

// Gives the upload back.
Status releaseUpload(NameDb& db, const UploadClaim& claim);

// Takes the upload ID from the writer that holds it, whose lease ends at
// once: the pieces it added stay, later ones are refused. Returns the
// upload as it is then; none when it is missing.
Result<std::optional<UploadRecord>> takeOverUpload(NameDb& db, std::string_view id);

// Cuts the claimed upload back to its first PIECES pieces; the others move
// to the objects to remove.
Status cutUpload(NameDb& db, UploadClaim& claim, std::size_t pieces);

// Stores the claimed upload, all of it received, as FILE (a pending object)
// under its name as claimName would, keeps the stored name and digest in its
// record and moves its pieces other than FILE's object to the objects to
// remove, all in one transaction; gives the claim back and returns the name.
Result<std::string> completeUpload(NameDb& db, UploadClaim& claim, const NewFile& file);

// Removes the uploads that expired before NOW and that no writer holds, and
// moves their pieces to the objects to remove; returns their ids.
Result<std::vector<std::string>> dropExpiredUploads(NameDb& db, std::time_t now);

// A change to the names, as the database announces it: a file added (with
// all it is) or removed (its name and identity).
struct NameChange {
  bool added = false;
  StoredFile file;
};

// A connection of its own that hears of every change to the names.
struct ChangeFeed {
  ConnPtr conn;
};

Result<ChangeFeed> listenForChanges(const NameDbOptions& options);

// Waits until changes arrive, WAKE (a descriptor) becomes readable or
// TIMEOUT passes, and appends the changes that arrived to OUT. A lost
// connection gives kUnavailable: the changes meanwhile are not heard.
Status readChanges(ChangeFeed& feed, int wake, std::chrono::milliseconds timeout,
                   std::vector<NameChange>& out);

}  // namespace ravlo::server
