#include "server/storage_shared.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "server/listing.h"
#include "server/name_db.h"
#include "server/name_index.h"
#include "server/names.h"
#include "server/object_credentials.h"
#include "server/object_store.h"

namespace ravlo::server {
namespace {

// Bytes held in memory per upload: large bodies go to the bucket in parts
// of this size, unfinished uploads in pieces of at most this size.
constexpr std::size_t kPartBytes = 8 << 20;
// The smallest part of a multipart upload but its last, as on S3.
constexpr std::size_t kMinPartBytes = 5 << 20;
// Bytes fetched ahead for a download.
constexpr std::uint64_t kReadAhead = 4 << 20;
// A pending object untouched this long is taken as abandoned; the objects
// in flight are touched far more often.
constexpr std::chrono::seconds kPendingIdle{600};
// How often the objects in flight are touched and abandoned ones removed.
constexpr std::chrono::seconds kMaintenanceEvery{60};
// How long a PATCH holds its upload without writing; renewed as it writes.
constexpr std::chrono::seconds kLease{300};
constexpr std::chrono::seconds kRenewAfter{60};
// How long a request waits for the database's notice of its own change.
constexpr std::chrono::seconds kNoticeWait{5};

std::timespec now() {
  std::timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

std::string newKey(std::string_view prefix) {
  return std::string(prefix) + hexText(secureRandomBytes(16));
}

void logError(std::string_view what, const std::string& error) {
  std::fprintf(stderr, "error: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               error.c_str());
}

// The object keys being written by this service: they are touched so that
// no sweep takes them for abandoned.
struct InFlight {
  std::mutex mutex;
  std::multiset<std::string> keys;

  void add(const std::string& key) {
    std::lock_guard lock(mutex);
    keys.insert(key);
  }
  void remove(const std::string& key) {
    std::lock_guard lock(mutex);
    if (auto it = keys.find(key); it != keys.end()) keys.erase(it);
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return {keys.begin(), keys.end()};
  }
};

// The digest state of an unfinished upload's bytes: OFFSET of them, held
// in pieces up to the one of key LASTPIECE (keys are never reused, so the
// two tell which bytes they are).
struct KeptHash {
  std::uint64_t offset = 0;
  std::string lastPiece;
  Hasher hash;
};

std::string lastPiece(const UploadClaim& claim) {
  return claim.pieces.empty() ? std::string() : claim.pieces.back().objectKey;
}

class SharedClaim;

// The hold of one PATCH on an upload, through which a later request for the
// upload on the same service takes it over. Every call on the claim holds
// its mutex, so a take-over comes between two of them.
struct ClaimHold {
  std::mutex mutex;
  SharedClaim* claim = nullptr;  // guarded by mutex; none once let go
};

// What every piece of shared storage works with.
struct Shared {
  Settings settings;
  std::unique_ptr<ObjectStore> objects;
  std::unique_ptr<NameDb> db;
  NameIndex index;
  InFlight inFlight;
  // The digest state of unfinished uploads at their offset, so that a PATCH
  // on this service need not read their pieces back.
  std::mutex hashMutex;
  std::map<std::string, KeptHash> hashes;
  // The uploads held by a PATCH on this service, by id.
  std::mutex holdsMutex;
  std::map<std::string, std::shared_ptr<ClaimHold>> holds;
};

// One object written from bytes given in order: held in memory up to one
// part, then sent as a multipart upload, part by part. Its key is pending
// from the start.
class ObjectWriter {
 public:
  ObjectWriter(Shared& shared, std::string key) : shared_(shared), key_(std::move(key)) {}
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;
  ~ObjectWriter() { abandon(); }

  // Makes the key pending; before any byte is sent.
  Status begin() {
    if (Status added = addPendingObject(*shared_.db, key_); !added) return added;
    shared_.inFlight.add(key_);
    pending_ = true;
    return Ok{};
  }

  const std::string& key() const { return key_; }

  Status write(std::string_view data) {
    buffer_ += data;
    // Past one part, a part goes; what is left at the end is the last part.
    while (buffer_.size() > kPartBytes) {
      if (Status sent = sendPart(std::string_view(buffer_).substr(0, kPartBytes)); !sent) {
        return sent;
      }
      buffer_.erase(0, kPartBytes);
    }
    return Ok{};
  }

  // Adds the bytes of the whole object SOURCE, of SIZE bytes. The store
  // copies one that makes a part by itself into a part (a part but the last
  // must be of kMinPartBytes at least); the bytes of the others are read,
  // and with those of the source after them, when needed to make a part,
  // sent as one. So a join of large pieces moves no byte through this
  // service, and each small piece at most one large piece.
  Status append(const std::string& source, std::uint64_t size) {
    if (buffer_.empty() && size >= kMinPartBytes) return copyPart(source);
    Status read = shared_.objects->getObject(source, 0, size, [&](std::string_view b) {
      buffer_ += b;
      return Status(Ok{});
    });
    if (!read) return read;
    if (buffer_.size() < kMinPartBytes) return Ok{};
    Status sent = sendPart(buffer_);
    buffer_.clear();
    return sent;
  }

  // Writes what is left, and the object is whole: SHA256 is the digest of
  // all its bytes. The key stays pending, for its owner to settle.
  Status finish(const std::string& sha256) {
    Status done = Ok{};
    if (uploadId_.empty()) {
      done = shared_.objects->putObject(key_, {buffer_, sha256});
    } else {
      if (!buffer_.empty()) done = sendPart(buffer_);
      if (done) done = shared_.objects->completeMultipart(key_, uploadId_, parts_);
      if (done) uploadId_.clear();
    }
    buffer_.clear();
    buffer_.shrink_to_fit();
    return done;
  }

  // The key is settled (named, or added to an upload): no longer ours.
  void settled() {
    if (pending_) shared_.inFlight.remove(key_);
    pending_ = false;
  }

  // Drops what was written. What cannot be removed now stays pending, and
  // the sweep removes it once it is no longer touched.
  void abandon() {
    if (!pending_) return;
    if (!uploadId_.empty()) {
      static_cast<void>(shared_.objects->abortMultipart(key_, uploadId_));
    }
    if (shared_.objects->deleteObject(key_)) static_cast<void>(forgetObject(*shared_.db, key_));
    settled();
  }

 private:
  Status sendPart(std::string_view bytes) {
    if (Status begun = beginMultipart(); !begun) return begun;
    return addPart(shared_.objects->uploadPart(key_, uploadId_, nextPart(), {bytes, {}}));
  }

  // The next part: the whole object SOURCE, copied by the store.
  Status copyPart(const std::string& source) {
    if (Status begun = beginMultipart(); !begun) return begun;
    return addPart(shared_.objects->copyPart(key_, uploadId_, nextPart(), source));
  }

  // The multipart upload the parts go to, begun with the first.
  Status beginMultipart() {
    if (!uploadId_.empty()) return Ok{};
    auto made = shared_.objects->createMultipart(key_);
    if (!made) return std::move(made).takeError();
    uploadId_ = std::move(made).value();
    return Ok{};
  }

  int nextPart() const { return static_cast<int>(parts_.size()) + 1; }

  Status addPart(Result<std::string> etag) {
    if (!etag) return std::move(etag).takeError();
    parts_.push_back({nextPart(), std::move(etag).value()});
    return Ok{};
  }

  Shared& shared_;
  std::string key_;
  bool pending_ = false;
  std::string buffer_;
  std::string uploadId_;
  std::vector<UploadedPart> parts_;
};

// Waits, a few seconds at most, until the database's notices have brought
// the index to where DONE says, so that a request's own change shows in the
// listings that follow it; true when they did.
bool awaitIndex(Shared& shared, const std::function<bool(const FileIndex&)>& done) {
  auto deadline = std::chrono::steady_clock::now() + kNoticeWait;
  for (;;) {
    {
      std::lock_guard lock(shared.index.mutex);
      if (done(shared.index.files)) return true;
      if (!shared.index.live) return false;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Shows a file this service just stored in its index: as the database's
// notice tells (with the file's identity, which a later removal's notice is
// matched against), or at once when that does not come.
void showStored(Shared& shared, const StoredFile& file) {
  if (awaitIndex(shared, [&](const FileIndex& f) { return hasFile(f, file.name); })) return;
  std::lock_guard lock(shared.index.mutex);
  if (!hasFile(shared.index.files, file.name)) putFile(shared.index.files, file);
}

// Names the whole object of WRITER, of SIZE bytes with digest SHA256, as
// WANTED or its first free numbered form, and shows it in the index.
Result<StoredUpload> nameObject(Shared& shared, ObjectWriter& writer, std::string_view wanted,
                                std::uint64_t size, const std::string& sha256) {
  NewFile file{writer.key(), size, now(), sha256};
  auto name = claimName(*shared.db, wanted, file);
  // A failed claim may still have named it (a reply lost with the
  // connection): the key is left pending, and the sweep removes it unless
  // it got its name.
  writer.settled();
  if (!name) return std::move(name).takeError();
  showStored(shared, {*name, size, file.modified, 0, sha256});
  return StoredUpload{std::move(name).value(), sha256};
}

class SharedUpload : public UploadWriter {
 public:
  explicit SharedUpload(Shared& shared)
      : shared_(shared), writer_(shared, newKey("files/")), hash_(newHasher()) {}
  Status begin() { return writer_.begin(); }
  Status write(std::string_view data) override {
    hashData(hash_, data);
    size_ += data.size();
    return writer_.write(data);
  }
  std::uint64_t size() const override { return size_; }

  Result<StoredUpload> commit(std::string_view name) {
    std::string sha256 = finishHash(hash_);
    if (Status written = writer_.finish(sha256); !written) return std::move(written).takeError();
    return nameObject(shared_, writer_, name, size_, sha256);
  }

 private:
  Shared& shared_;
  ObjectWriter writer_;
  Hasher hash_;
  std::uint64_t size_ = 0;
};

class SharedReader : public StoredReader {
 public:
  SharedReader(Shared& shared, NamedObject named) : shared_(shared), named_(std::move(named)) {}
  const StoredFile& file() const override { return named_.file; }
  Result<std::string> sha256() override { return named_.file.sha256; }
  void willRead(std::uint64_t first, std::uint64_t length) override { end_ = first + length; }

  Result<std::size_t> readAt(char* buf, std::size_t size, std::uint64_t offset) override {
    if (offset < start_ || offset >= start_ + window_.size()) {
      if (Status fetched = fetch(offset, size); !fetched) return std::move(fetched).takeError();
    }
    std::size_t n = std::min<std::uint64_t>(size, start_ + window_.size() - offset);
    std::memcpy(buf, window_.data() + (offset - start_), n);
    return n;
  }

 private:
  // Reads the bytes from OFFSET on, at least SIZE of them, up to where the
  // reply ends.
  Status fetch(std::uint64_t offset, std::size_t size) {
    std::uint64_t end = std::min(end_.value_or(named_.file.size), named_.file.size);
    std::uint64_t length = std::max<std::uint64_t>(kReadAhead, size);
    if (offset < end) length = std::min(length, end - offset);
    start_ = offset;
    window_.clear();
    if (offset >= named_.file.size) return Ok{};
    return shared_.objects->getObject(named_.objectKey, offset, length, [&](std::string_view b) {
      window_ += b;
      return Status(Ok{});
    });
  }

  Shared& shared_;
  NamedObject named_;
  std::optional<std::uint64_t> end_;
  std::uint64_t start_ = 0;
  std::string window_;
};

PartialInfo partialOf(const UploadRecord& record) {
  PartialInfo info;
  info.id = record.id;
  info.length = record.length;
  info.name = record.name;
  info.metadata = record.metadata;
  info.owner = record.owner;
  info.expires = record.expires;
  info.offset = record.offset;
  if (!record.storedName.empty()) {
    info.stored = storedEntry(record.storedName);
    info.sha256 = record.sha256;
    info.offset = record.length;
  }
  return info;
}

// An unfinished upload claimed by one PATCH. What it receives goes to piece
// objects of one part's size, each added to the upload as soon as it is
// written; the rest is added when the PATCH ends. A later request for the
// upload may take it over: through this service, what the PATCH received
// is added first; through another, the pieces added stay and the next one
// is refused.
class SharedClaim : public ClaimedPartial {
 public:
  SharedClaim(Shared& shared, UploadClaim claim, Hasher hash)
      : shared_(shared),
        claim_(std::move(claim)),
        hash_(std::move(hash)),
        size_(claim_.upload.offset),
        claimedPieces_(claim_.pieces.size()),
        renewed_(std::chrono::steady_clock::now()),
        hold_(std::make_shared<ClaimHold>()) {
    hold_->claim = this;
    std::lock_guard lock(shared_.holdsMutex);
    shared_.holds[claim_.upload.id] = hold_;
  }
  ~SharedClaim() override { release(true); }

  Result<bool> write(std::string_view data) override {
    std::lock_guard hold(hold_->mutex);
    if (takenOver_) return false;
    if (auto n = std::chrono::steady_clock::now(); n - renewed_ > kRenewAfter) {
      if (Status renewed = renewLease(*shared_.db, claim_, kLease); !renewed) {
        return lost(std::move(renewed).takeError());
      }
      renewed_ = n;
    }
    hashData(hash_, data);
    size_ += data.size();
    buffer_ += data;
    while (buffer_.size() >= kPartBytes) {
      Status added = addPiece(std::string_view(buffer_).substr(0, kPartBytes));
      if (!added) return lost(std::move(added).takeError());
      buffer_.erase(0, kPartBytes);
    }
    return true;
  }

  bool takenOver() const override {
    std::lock_guard hold(hold_->mutex);
    return takenOver_;
  }

  std::uint64_t size() const override { return size_; }
  const Hasher& hash() const override { return hash_; }

  void release(bool keep) override {
    {
      std::lock_guard hold(hold_->mutex);
      if (released_) return;
      released_ = true;
      hold_->claim = nullptr;
      if (!takenOver_) keepOrCut(keep);
      buffer_.clear();
      size_ = claim_.upload.offset;
    }
    letGo();
  }

  Result<StoredUpload> complete() override {
    auto stored = [&] {
      std::lock_guard hold(hold_->mutex);
      released_ = true;
      hold_->claim = nullptr;
      auto stored = store();
      buffer_.clear();
      forgetHash();
      if (!stored && !takenOver_) static_cast<void>(releaseUpload(*shared_.db, claim_));
      return stored;
    }();
    letGo();
    return stored;
  }

  // A later request for the upload on this service takes it over; its
  // caller holds the hold's mutex. What was received is added first.
  void giveUp() {
    if (takenOver_) return;
    if (!buffer_.empty()) {
      Status added = addPiece(buffer_);
      buffer_.clear();
      if (!added) static_cast<void>(lost(std::move(added).takeError()));
    }
    if (!takenOver_ && size_ == claim_.upload.offset) keepHash();
    takenOver_ = true;
  }

 private:
  // Writes BYTES as a new piece object and adds it to the end of the
  // upload, unless the upload was taken over.
  Status addPiece(std::string_view bytes) {
    ObjectWriter piece(shared_, newKey("pieces/"));
    if (Status begun = piece.begin(); !begun) return begun;
    if (Status written = piece.write(bytes); !written) return written;
    if (Status put = piece.finish({}); !put) return put;
    std::time_t expires = std::time(nullptr) + shared_.settings.partialExpiry;
    if (Status added = server::addPiece(*shared_.db, claim_, {piece.key(), bytes.size()}, expires);
        !added) {
      return added;
    }
    piece.settled();
    return Ok{};
  }

  // After a failure to write: false when the upload was taken over (the
  // database no longer knows this claim), else the failure.
  Result<bool> lost(Error error) {
    if (error.kind != ErrorKind::kNotFound) {
      logError("keep upload " + claim_.upload.id, error.text);
      return error;
    }
    takenOver_ = true;
    return false;
  }

  // Gives the upload back, with what was received (KEEP) or cut back to
  // where it was claimed. The upload is not taken over.
  void keepOrCut(bool keep) {
    Status done = Ok{};
    if (!keep) {
      done = cutUpload(*shared_.db, claim_, claimedPieces_);
    } else if (!buffer_.empty()) {
      done = addPiece(buffer_);
    }
    if (!done) static_cast<void>(lost(std::move(done).takeError()));
    if (takenOver_) return;
    if (size_ == claim_.upload.offset) {
      keepHash();
    } else {
      forgetHash();
    }
    if (Status given = releaseUpload(*shared_.db, claim_); !given) {
      logError("release upload " + claim_.upload.id, given.error());
    }
  }

  // Keeps the digest state of all that was added, for the next claim.
  void keepHash() {
    std::lock_guard lock(shared_.hashMutex);
    shared_.hashes[claim_.upload.id] = {size_, lastPiece(claim_), copyHasher(hash_)};
  }

  void forgetHash() {
    std::lock_guard lock(shared_.hashMutex);
    shared_.hashes.erase(claim_.upload.id);
  }

  // No longer open to a take-over through this service.
  void letGo() {
    std::lock_guard lock(shared_.holdsMutex);
    auto it = shared_.holds.find(claim_.upload.id);
    if (it != shared_.holds.end() && it->second == hold_) shared_.holds.erase(it);
  }

  // Stores the upload as one object, under its name.
  Result<StoredUpload> store() {
    std::string sha256 = finishHash(hash_);
    if (!takenOver_ && !buffer_.empty()) {
      Status added = addPiece(buffer_);
      buffer_.clear();
      if (!added) {
        if (auto kept = lost(std::move(added).takeError()); !kept)
          return std::move(kept).takeError();
      }
    }
    if (takenOver_)
      return fail("store upload " + claim_.upload.id, "taken over by a later request");
    if (size_ != claim_.upload.offset) {
      return fail("store upload " + claim_.upload.id, "its pieces were not all kept");
    }
    // One piece is the file as it is; more are joined into a new object by
    // the store, which copies the large ones itself.
    std::string key;
    ObjectWriter joined(shared_, newKey("files/"));
    if (claim_.pieces.size() == 1) {
      key = claim_.pieces[0].objectKey;
    } else {
      if (Status begun = joined.begin(); !begun) return std::move(begun).takeError();
      for (const UploadPiece& piece : claim_.pieces) {
        if (Status added = joined.append(piece.objectKey, piece.size); !added) {
          return std::move(added).takeError();
        }
      }
      // The digest of the bytes received is the file's: the joined object
      // holds them all, as its size shows.
      if (Status written = joined.finish(sha256); !written) return std::move(written).takeError();
      auto info = shared_.objects->headObject(joined.key());
      if (!info) return std::move(info).takeError();
      if (info->size != claim_.upload.length) {
        return fail("store upload " + claim_.upload.id,
                    "the joined object holds " + std::to_string(info->size) + " bytes, not " +
                        std::to_string(claim_.upload.length));
      }
      key = joined.key();
    }
    NewFile file{key, claim_.upload.length, now(), sha256};
    auto name = completeUpload(*shared_.db, claim_, file);
    joined.settled();
    if (!name) {
      if (name.errorKind() == ErrorKind::kNotFound) takenOver_ = true;
      return std::move(name).takeError();
    }
    showStored(shared_, {*name, file.size, file.modified, 0, sha256});
    return StoredUpload{std::move(name).value(), sha256};
  }

  Shared& shared_;
  UploadClaim claim_;
  Hasher hash_;
  std::uint64_t size_;
  std::size_t claimedPieces_;  // the pieces it had when claimed
  std::chrono::steady_clock::time_point renewed_;
  std::string buffer_;  // received, not yet in a piece
  bool released_ = false;
  bool takenOver_ = false;
  std::shared_ptr<ClaimHold> hold_;
};

// Removes the objects the database gives up: those whose name was removed
// and those whose writer stopped touching them. Unfinished multipart
// uploads of such keys are aborted first.
void sweep(Shared& shared) {
  auto keys = objectsToRemove(*shared.db, kPendingIdle);
  if (!keys) {
    logError("sweep", keys.error());
    return;
  }
  if (keys->empty()) return;
  std::set<std::string> doomed(keys->begin(), keys->end());
  if (auto uploads = shared.objects->listMultipartUploads(""); uploads) {
    for (const MultipartUpload& u : *uploads) {
      if (doomed.contains(u.key))
        static_cast<void>(shared.objects->abortMultipart(u.key, u.uploadId));
    }
  }
  for (const std::string& key : *keys) {
    if (Status gone = shared.objects->deleteObject(key); !gone) {
      logError("remove object", gone.error());
      continue;
    }
    static_cast<void>(forgetObject(*shared.db, key));
  }
}

class SharedStorage : public Storage {
 public:
  ~SharedStorage() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (maintenance_.joinable()) maintenance_.join();
    stopNameIndex(shared_.index);
  }

  Status open(const Settings& settings) {
    shared_.settings = settings;
    auto credentials = loadObjectCredentials(settings.s3Credentials);
    if (!credentials) return std::move(credentials).takeError();
    ObjectStoreSettings store;
    store.endpoint = settings.s3Endpoint;
    store.bucket = settings.s3Bucket;
    store.region = settings.s3Region;
    shared_.objects = std::make_unique<ObjectStore>(store, std::move(credentials).value());
    if (Status made = shared_.objects->ensureBucket(); !made) return made;
    NameDbOptions options;
    options.conninfo = settings.database;
    auto db = openNameDb(options);
    if (!db) return std::move(db).takeError();
    shared_.db = std::move(db).value();
    if (Status started = startNameIndex(shared_.index, *shared_.db); !started) return started;
    maintenance_ = std::thread([this] { maintain(); });
    return Ok{};
  }

  Result<std::unique_ptr<UploadWriter>> beginFile() override {
    auto upload = std::make_unique<SharedUpload>(shared_);
    if (Status begun = upload->begin(); !begun) return std::move(begun).takeError();
    return std::unique_ptr<UploadWriter>(std::move(upload));
  }

  Result<StoredUpload> commitFile(UploadWriter& file, std::string_view name) override {
    return static_cast<SharedUpload&>(file).commit(name);
  }

  Result<FilePage> listPage(std::int64_t page, std::int64_t pageSize) override {
    std::lock_guard lock(shared_.index.mutex);
    // While the changes are not heard, the index may miss some.
    if (!shared_.index.live) {
      return Error{"list: the names database is out of reach", ErrorKind::kUnavailable};
    }
    const FileIndex& files = shared_.index.files;
    Slice slice = pageSlice(files.order.size(), page, pageSize);
    return FilePage{files.order.size(), filesAt(files, slice.begin, slice.end)};
  }

  Result<std::unique_ptr<StoredReader>> openFile(std::string_view name) override {
    if (!isValidName(name)) return std::unique_ptr<StoredReader>();
    auto found = findName(*shared_.db, name);
    if (!found) return std::move(found).takeError();
    if (!found.value()) return std::unique_ptr<StoredReader>();
    return std::unique_ptr<StoredReader>(
        std::make_unique<SharedReader>(shared_, std::move(*found.value())));
  }

  Result<bool> removeFile(std::string_view name) override {
    if (!isValidName(name)) return false;
    std::optional<StoredFile> before;
    {
      std::lock_guard lock(shared_.index.mutex);
      before = findFile(shared_.index.files, name);
    }
    auto key = removeName(*shared_.db, name);
    if (!key) return std::move(key).takeError();
    if (!key.value()) return false;
    // Gone from the index as the database's notice tells, or at once.
    if (before && !awaitIndex(shared_, [&](const FileIndex& f) {
          auto now = findFile(f, name);
          return !now || now->identity != before->identity;
        })) {
      applyChange(shared_.index, {false, *before});
    }
    // The name is gone; an object that cannot be removed now is left to
    // the sweep.
    if (Status gone = shared_.objects->deleteObject(*key.value()); gone) {
      static_cast<void>(forgetObject(*shared_.db, *key.value()));
    }
    return true;
  }

  std::time_t partialLifetime() const override { return shared_.settings.partialExpiry; }

  Result<std::optional<PartialInfo>> createPartial(PartialInfo info) override {
    UploadRecord record;
    record.length = info.length;
    record.name = info.name;
    record.metadata = info.metadata;
    record.owner = info.owner;
    record.expires = std::time(nullptr) + partialLifetime();
    auto created = createUpload(*shared_.db, record, kMaxPartials, kMaxPartialsPerOwner);
    if (!created) return std::move(created).takeError();
    if (!created.value()) return std::optional<PartialInfo>();
    return std::optional(partialOf(*created.value()));
  }

  Result<std::optional<PartialInfo>> findPartial(std::string_view id,
                                                 std::string_view owner) override {
    auto found = findUpload(*shared_.db, id);
    if (!found) return std::move(found).takeError();
    if (!found.value() || found.value()->owner != owner) return std::optional<PartialInfo>();
    if (!found.value()->held) return std::optional(partialOf(*found.value()));
    // Held by a PATCH whose connection the client has lost: on this service
    // it adds what it received first; through the database it is stopped
    // wherever it runs, and the pieces it added stay.
    stopHolder(id);
    auto taken = takeOverUpload(*shared_.db, id);
    if (!taken) return std::move(taken).takeError();
    if (!taken.value()) return std::optional<PartialInfo>();
    return std::optional(partialOf(*taken.value()));
  }

  Result<bool> removePartial(std::string_view id) override {
    auto removed = removeUpload(*shared_.db, id);
    if (removed && removed.value()) {
      std::lock_guard lock(shared_.hashMutex);
      shared_.hashes.erase(std::string(id));
    }
    return removed;
  }

  Result<std::unique_ptr<ClaimedPartial>> claimPartial(std::string_view id) override {
    auto claimed = claimUpload(*shared_.db, id, kLease);
    if (!claimed) return std::move(claimed).takeError();
    if (!claimed.value()) return std::unique_ptr<ClaimedPartial>();
    UploadClaim claim = std::move(*claimed.value());
    auto hash = hashOf(claim);
    if (!hash) {
      static_cast<void>(releaseUpload(*shared_.db, claim));
      return std::move(hash).takeError();
    }
    return std::unique_ptr<ClaimedPartial>(
        std::make_unique<SharedClaim>(shared_, std::move(claim), std::move(hash).value()));
  }

  void dropExpiredPartials(std::time_t now) override {
    if (auto dropped = dropExpiredUploads(*shared_.db, now); dropped) {
      std::lock_guard lock(shared_.hashMutex);
      for (const std::string& id : *dropped) shared_.hashes.erase(id);
    }
  }

  Status reloadCredentials() override {
    auto credentials = loadObjectCredentials(shared_.settings.s3Credentials);
    if (!credentials) return std::move(credentials).takeError();
    shared_.objects->setCredentials(std::move(credentials).value());
    return Ok{};
  }

 private:
  // Takes the upload ID over from a PATCH on this service that holds it.
  void stopHolder(std::string_view id) {
    std::shared_ptr<ClaimHold> hold;
    {
      std::lock_guard lock(shared_.holdsMutex);
      auto it = shared_.holds.find(std::string(id));
      if (it == shared_.holds.end()) return;
      hold = it->second;
    }
    std::lock_guard lock(hold->mutex);
    if (hold->claim != nullptr) hold->claim->giveUp();
  }

  // The digest state of CLAIM's bytes: kept by this service, or read back
  // from its pieces.
  Result<Hasher> hashOf(const UploadClaim& claim) {
    {
      std::lock_guard lock(shared_.hashMutex);
      auto it = shared_.hashes.find(claim.upload.id);
      if (it != shared_.hashes.end() && it->second.offset == claim.upload.offset &&
          it->second.lastPiece == lastPiece(claim)) {
        return copyHasher(it->second.hash);
      }
    }
    Hasher hash = newHasher();
    for (const UploadPiece& piece : claim.pieces) {
      Status read =
          shared_.objects->getObject(piece.objectKey, 0, piece.size, [&](std::string_view b) {
            hashData(hash, b);
            return Status(Ok{});
          });
      if (!read) return std::move(read).takeError();
    }
    return Result<Hasher>(std::move(hash));
  }

  // At start and then periodically: touches the objects in flight and
  // removes abandoned ones.
  void maintain() {
    std::unique_lock lock(mutex_);
    do {
      lock.unlock();
      for (const std::string& key : shared_.inFlight.all()) {
        static_cast<void>(touchPendingObject(*shared_.db, key));
      }
      sweep(shared_);
      lock.lock();
    } while (!wake_.wait_for(lock, kMaintenanceEvery, [&] { return stopping_; }));
  }

  Shared shared_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread maintenance_;
};

}  // namespace

Result<std::unique_ptr<Storage>> openSharedStorage(const Settings& settings) {
  auto storage = std::make_unique<SharedStorage>();
  if (Status opened = storage->open(settings); !opened) return std::move(opened).takeError();
  return std::unique_ptr<Storage>(std::move(storage));
}

}  // namespace ravlo::server
