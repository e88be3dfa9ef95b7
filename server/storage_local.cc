/*
 * Keeps files in a local folder by wrapping free functions on a Store and a Partials in the
 * Storage interface. LocalStorage hands out a LocalFile, LocalReader or LocalClaim, whose
 * destructors deal with whatever the caller left unfinished. Readers and claims refer to the
 * storage's own store_, so they must be destroyed before it. open has to succeed before the other
 * operations are used, and the lock it takes is held until the storage is destroyed.
 */
#include "server/storage_local.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "server/digests.h"
#include "server/partials.h"
#include "server/store.h"

namespace ravlo::server {
namespace {

class LocalFile : public UploadWriter {
 public:
  explicit LocalFile(PendingFile file) : file_(std::move(file)) {}
  // Runs after a commit too, when commitFile has already cleared tempPath.
  ~LocalFile() override { abandonUpload(file_); }
  Status write(std::string_view data) override { return writeUpload(file_, data); }
  std::uint64_t size() const override { return file_.size; }
  PendingFile& pending() { return file_; }

 private:
  PendingFile file_;
};

class LocalReader : public StoredReader {
 public:
  // Copies the name, so the caller's view may end. The digest stays empty in file_, and sha256
  // gets it when asked.
  LocalReader(const Store& store, std::string_view name, OpenedFile opened)
      : store_(store),
        opened_(opened),
        file_{std::string(name), opened.size, opened.modified, opened.identity, {}} {}
  ~LocalReader() override { closeFile(opened_); }
  const StoredFile& file() const override { return file_; }
  Result<std::string> sha256() override { return fileDigest(store_, file_.name, opened_); }
  Result<std::size_t> readAt(char* buf, std::size_t size, std::uint64_t offset) override {
    // Qualified because the member readAt hides the free function of the same name.
    return server::readAt(opened_, buf, size, offset);
  }
  // Leaves -1 in opened_, so the destructor does not close a descriptor the caller now owns. Call
  // readAt before this, not after.
  int takeDescriptor() override { return std::exchange(opened_.fd, -1); }

 private:
  const Store& store_;
  OpenedFile opened_;
  StoredFile file_;
};

class LocalClaim : public ClaimedPartial {
 public:
  LocalClaim(const Store& store, PartialWriter writer)
      : store_(store), writer_(std::move(writer)) {}
  // Also runs after release or complete, so releasePartial must accept a writer that is already
  // finished.
  ~LocalClaim() override { releasePartial(writer_, true); }
  Result<bool> write(std::string_view data) override { return writePartial(writer_, data); }
  bool takenOver() const override { return claimRevoked(writer_); }
  std::uint64_t size() const override { return writer_.file.size; }
  const Hasher& hash() const override { return writer_.file.hash; }
  void release(bool keep) override { releasePartial(writer_, keep); }
  Result<StoredUpload> complete() override { return completePartial(writer_, store_); }

 private:
  const Store& store_;
  PartialWriter writer_;
};

class LocalStorage : public Storage {
 public:
  // Stops the filler and the sweeper while store_ and partials_ still exist, and gives up the lock
  // last, so another service cannot take the root before then. Also runs when open failed partway,
  // with lock_ still -1 if locking was what failed.
  ~LocalStorage() override {
    stopFiller(filler_);
    stopSweeper(partials_);
    if (lock_ >= 0) close(lock_);
  }

  Status open(const std::string& root, std::time_t partialExpiry) {
    store_.root = root;
    auto lock = lockStore(store_);
    if (!lock) return std::move(lock).takeError();
    // Kept at once, so that the destructor releases the lock if a later step fails.
    lock_ = lock.value();
    // Only once the root is locked: a second service started by mistake on
    // the same root must not remove the running one's temporaries.
    if (Status opened = openStore(store_); !opened) return opened;
    if (Status opened = openPartials(partials_, root, partialExpiry); !opened) return opened;
    // Without a watch the service still works, reading the root for each
    // listing.
    if (Status indexed = indexStore(store_); !indexed) {
      std::fprintf(stderr, "warning: listing without an index: %s\n", indexed.error().c_str());
    }
    // Both helpers start after the last step that can make open fail. Without an index no filler
    // runs, which is why listPage checks for one before waking it.
    if (store_.index) startFiller(filler_, store_);
    startSweeper(partials_);
    return Ok{};
  }

  Result<std::unique_ptr<UploadWriter>> beginFile() override {
    auto begun = beginUpload(store_);
    if (!begun) return std::move(begun).takeError();
    return std::unique_ptr<UploadWriter>(std::make_unique<LocalFile>(std::move(begun).value()));
  }

  Result<StoredUpload> commitFile(UploadWriter& file, std::string_view name) override {
    // The cast is unchecked: the file must come from this class's beginFile.
    PendingFile& pending = static_cast<LocalFile&>(file).pending();
    auto stored = commitUpload(store_, pending, name);
    // Its temporary file is gone either way; its name may be another's soon.
    pending.tempPath.clear();
    return stored;
  }

  Result<FilePage> listPage(std::int64_t page, std::int64_t pageSize) override {
    auto files = server::listPage(store_, page, pageSize);
    if (!files || !store_.index) return files;
    // One file without a digest is enough to wake the filler, so the search stops there. The page
    // is returned as read, with that digest still empty.
    for (const StoredFile& f : files->files) {
      if (f.sha256.empty()) {
        wakeFiller(filler_);
        break;
      }
    }
    return files;
  }

  Result<std::unique_ptr<StoredReader>> openFile(std::string_view name) override {
    // Anything that is not a stored regular file is none, whatever the reason.
    auto opened = server::openFile(store_, name);
    if (!opened) return std::unique_ptr<StoredReader>();
    return std::unique_ptr<StoredReader>(
        std::make_unique<LocalReader>(store_, name, opened.value()));
  }

  Result<bool> removeFile(std::string_view name) override {
    return server::removeFile(store_, name);
  }

  std::time_t partialLifetime() const override { return partials_.lifetime; }

  Result<std::optional<PartialInfo>> createPartial(PartialInfo info) override {
    return server::createPartial(partials_, std::move(info));
  }

  Result<std::optional<PartialInfo>> findPartial(std::string_view id,
                                                 std::string_view owner) override {
    return server::findPartial(partials_, id, owner);
  }

  Result<bool> removePartial(std::string_view id) override {
    return server::removePartial(partials_, id);
  }

  Result<std::unique_ptr<ClaimedPartial>> claimPartial(std::string_view id) override {
    auto claimed = server::claimPartial(partials_, id);
    if (!claimed) return std::move(claimed).takeError();
    // An empty value is not an error: another PATCH holds the upload, and the caller gets a null
    // pointer inside a successful Result.
    if (!claimed.value()) return std::unique_ptr<ClaimedPartial>();
    return std::unique_ptr<ClaimedPartial>(
        std::make_unique<LocalClaim>(store_, std::move(*claimed.value())));
  }

  void dropExpiredPartials(std::time_t now) override { dropExpired(partials_, now); }

 private:
  Store store_;
  Partials partials_;
  DigestFiller filler_;
  int lock_ = -1;
};

}  // namespace

Result<std::unique_ptr<Storage>> openLocalStorage(const std::string& root,
                                                  std::time_t partialExpiry) {
  // Created on the heap before open runs, so store_ and partials_ keep their addresses when the
  // pointer is returned. If open fails, dropping the pointer runs the destructor, which releases a
  // lock already taken.
  auto storage = std::make_unique<LocalStorage>();
  if (Status opened = storage->open(root, partialExpiry); !opened) {
    return std::move(opened).takeError();
  }
  return std::unique_ptr<Storage>(std::move(storage));
}

}  // namespace ravlo::server
