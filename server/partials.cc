/*
 * Keeps uploads that arrive over several requests, each as a data file, a small record beside it
 * and an entry in a map under the partials' mutex. openPartials rebuilds the map from disk and
 * createPartial adds to it; a request then claims an entry, writes, and ends with releasePartial
 * or completePartial. The busy flag bars a second claim, removal and expiry, while the claim
 * shared by entry and writer lets findPartial take the upload back. Code that needs both mutexes
 * takes the partials' one first, then the claim's.
 */
#include "server/partials.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "server/names.h"

namespace ravlo::server {
namespace {

constexpr std::string_view kInfoSuffix = ".info";

// Reads errno, so call it before anything else can change it.
Error sysError(std::string_view what, const std::string& path) {
  return fail(std::string(what) + " " + path, std::strerror(errno));
}

std::string dataPath(const Partials& partials, std::string_view id) {
  return partials.dir + "/" + std::string(id);
}

std::string infoPath(const Partials& partials, std::string_view id) {
  return dataPath(partials, id) + std::string(kInfoSuffix);
}

// Reads the leading digits: "12x" gives 12, while text without any, or a value too large, leaves
// 0.
std::uint64_t number(std::string_view text) {
  std::uint64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// The record as lines of "key value".
std::string infoText(const PartialInfo& info) {
  // Values are written as they are and parseInfo splits at newlines, so none of them may contain
  // one.
  std::string text = "length " + std::to_string(info.length) + "\nexpires " +
                     std::to_string(info.expires) + "\nname " + info.name + "\nmetadata " +
                     info.metadata + "\nowner " + info.owner + "\n";
  if (!info.stored.empty())
    text += "stored " + info.stored + "\nsha256 " + hexText(info.sha256) + "\n";
  return text;
}

std::optional<PartialInfo> parseInfo(std::string_view text) {
  PartialInfo info;
  bool length = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut off
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Only the first space separates, so a value may hold more: "name a b.txt" gives the key
    // "name" and the value "a b.txt".
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "length") {
      info.length = number(value);
      length = true;
    } else if (key == "expires") {
      info.expires = static_cast<std::time_t>(number(value));
    } else if (key == "name") {
      info.name = value;
    } else if (key == "metadata") {
      info.metadata = value;
    } else if (key == "owner") {
      info.owner = value;
    } else if (key == "stored") {
      info.stored = value;
    } else if (key == "sha256") {
      info.sha256 = hexBytes(value).value_or("");
    }
  }
  // The length and a valid name are required; other keys may be missing, and unknown ones are
  // passed over.
  if (!length || !isValidName(info.name)) return std::nullopt;
  return info;
}

Status syncDir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", dir);
  // The error is kept before close, which may overwrite errno.
  int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  if (err != 0) return fail("sync " + dir, std::strerror(err));
  return Ok{};
}

// Writes the record of INFO in place of the one before, synced.
Status writeInfo(const Partials& partials, const PartialInfo& info) {
  // Written under a temporary name and then renamed, so a reader finds the old record or the new
  // one, never half of one. openPartials clears temporary files left by an interrupted run.
  std::string temp = partials.dir + "/" + std::string(kTempPrefix) + "XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return sysError("create temporary file in", partials.dir);
  std::string text = infoText(info);
  bool done = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fdatasync(fd) == 0;
  int err = errno;
  close(fd);
  std::string path = infoPath(partials, info.id);
  if (!done || rename(temp.c_str(), path.c_str()) != 0) {
    if (done) err = errno;
    unlink(temp.c_str());
    return fail("write " + path, std::strerror(err));
  }
  // The rename itself lasts through a crash only once the directory is synced.
  return syncDir(partials.dir);
}

// Removes the files of the upload ID.
void removeFiles(const Partials& partials, std::string_view id) {
  unlink(dataPath(partials, id).c_str());
  unlink(infoPath(partials, id).c_str());
}

std::string readSmallFile(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(64 * 1024, '\0');
  ssize_t n = read(fd, text.data(), text.size());
  close(fd);
  // A failed read gives "", which parseInfo rejects for want of a length.
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

}  // namespace

Status openPartials(Partials& partials, const std::string& root, std::time_t lifetime) {
  partials.dir = root + "/" + std::string(kStateDir) + "/uploads";
  partials.lifetime = lifetime;
  std::error_code ec;
  std::filesystem::create_directories(partials.dir, ec);
  if (ec) return fail("create " + partials.dir, ec.message());
  DIR* dir = opendir(partials.dir.c_str());
  if (dir == nullptr) return sysError("open", partials.dir);
  // The names are collected first, so that removing files doesn't disturb the directory scan.
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  std::unique_lock lock(partials.mutex);
  for (const std::string& name : names) {
    if (name.starts_with(kTempPrefix)) unlink((partials.dir + "/" + name).c_str());
    if (!name.ends_with(kInfoSuffix)) continue;
    std::string id = name.substr(0, name.size() - kInfoSuffix.size());
    auto info = parseInfo(readSmallFile(infoPath(partials, id)));
    struct stat st {};
    bool complete = info && !info->stored.empty();
    // An unfinished upload is nothing without its data file, but a completed one is kept on its
    // record alone.
    bool data = stat(dataPath(partials, id).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!info || (!complete && !data)) {
      removeFiles(partials, id);
      continue;
    }
    info->id = id;
    if (data) {
      // A file longer than announced counts only up to the length: 12 bytes of 10 give offset 10,
      // and the next claim cuts off the rest.
      info->offset = std::min(static_cast<std::uint64_t>(st.st_size), info->length);
      // The record isn't rewritten after each request, so the data file's modification time shows
      // later activity.
      info->expires = std::max(info->expires, st.st_mtim.tv_sec + lifetime);
    }
    if (complete) info->offset = info->length;
    // The digest starts out empty, which tells claimPartial to work it out from the file.
    partials.uploads[id] = {std::move(*info), {}, {}};
  }
  // Data files without a record are dropped.
  for (const std::string& name : names) {
    if (name.starts_with('.') || name.ends_with(kInfoSuffix)) continue;
    if (!partials.uploads.contains(name)) unlink(dataPath(partials, name).c_str());
  }
  // dropExpired takes the same mutex.
  lock.unlock();
  dropExpired(partials, std::time(nullptr));
  return Ok{};
}

void dropExpired(Partials& partials, std::time_t now) {
  std::lock_guard lock(partials.mutex);
  std::erase_if(partials.uploads, [&](const auto& entry) {
    const PartialInfo& info = entry.second.info;
    // Whole seconds: an upload lasts at least its lifetime.
    if (info.busy || info.expires >= now) return false;
    removeFiles(partials, info.id);
    return true;
  });
}

void startSweeper(Partials& partials) {
  partials.sweeper = std::thread([&partials] {
    // A lifetime of 10 seconds is swept every 10, one of an hour every 60.
    auto period = std::chrono::seconds(std::min<std::time_t>(60, partials.lifetime));
    std::unique_lock lock(partials.mutex);
    // wait_for gives false when the period runs out, which leads to a sweep, and true once
    // stopping is set, which ends the thread.
    while (!partials.wake.wait_for(lock, period, [&] { return partials.stopping; })) {
      lock.unlock();
      dropExpired(partials, std::time(nullptr));
      lock.lock();
    }
  });
}

void stopSweeper(Partials& partials) {
  {
    // Setting the flag under the mutex keeps the sweeper from missing the wake-up between its
    // check and its sleep.
    std::lock_guard lock(partials.mutex);
    partials.stopping = true;
  }
  partials.wake.notify_one();
  if (partials.sweeper.joinable()) partials.sweeper.join();
}

Result<std::optional<PartialInfo>> createPartial(Partials& partials, PartialInfo info) {
  std::lock_guard lock(partials.mutex);
  std::size_t all = 0, owned = 0;
  for (const auto& [_, e] : partials.uploads) {
    // Completed uploads stay in the map until they expire but don't use up the limits.
    if (!e.info.stored.empty()) continue;
    all++;
    owned += e.info.owner == info.owner;
  }
  // An empty result means a limit is reached, as opposed to an error. Uploads without an owner
  // count only towards the overall limit.
  if (all >= kMaxPartials || (!info.owner.empty() && owned >= kMaxPartialsPerOwner)) {
    return std::optional<PartialInfo>();
  }
  info.id = hexText(secureRandomBytes(16));
  info.expires = std::time(nullptr) + partials.lifetime;
  info.offset = 0;
  std::string path = dataPath(partials, info.id);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("create", path);
  close(fd);
  // The data file exists before its record, so a crash in between leaves a lone data file, which
  // openPartials drops.
  if (Status written = writeInfo(partials, info); !written) {
    unlink(path.c_str());
    return std::move(written).takeError();
  }
  partials.uploads[info.id] = {info, newHasher(), {}};
  return std::optional(info);
}

namespace {

// Stops the PATCH that holds ENTRY (the caller holds the partials' mutex):
// what it wrote is synced and becomes the offset; its digest is worked out
// again by the next claim.
void takeOver(Partials& partials, Partials::Entry& entry) {
  // Waits for a writePartial in progress, so the file no longer grows while it is synced and
  // measured.
  std::lock_guard hold(entry.claim->mutex);
  entry.claim->revoked = true;
  // The mutex held here is part of the claim, which now lives on only through the writer's own
  // pointer.
  entry.claim.reset();
  entry.hash = {};
  entry.info.busy = false;
  const std::string path = dataPath(partials, entry.info.id);
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && fdatasync(fd) == 0 && fstat(fd, &st) == 0) {
    // If the offset was 100 and the stopped request wrote 50 bytes more, it becomes 150.
    entry.info.offset = static_cast<std::uint64_t>(st.st_size);
  } else if (fd >= 0 && ftruncate(fd, static_cast<off_t>(entry.info.offset)) == 0) {
    // Not known to be on disk: back to the offset last synced.
    fdatasync(fd);
  }
  if (fd >= 0) close(fd);
}

}  // namespace

std::optional<PartialInfo> findPartial(Partials& partials, std::string_view id,
                                       std::string_view owner) {
  std::lock_guard lock(partials.mutex);
  auto it = partials.uploads.find(std::string(id));
  // Another owner's upload gets the same answer as an unknown one.
  if (it == partials.uploads.end() || it->second.info.owner != owner) return std::nullopt;
  if (it->second.claim) takeOver(partials, it->second);
  return it->second.info;
}

bool removePartial(Partials& partials, std::string_view id) {
  std::lock_guard lock(partials.mutex);
  auto it = partials.uploads.find(std::string(id));
  if (it == partials.uploads.end()) return true;
  if (it->second.info.busy) return false;
  removeFiles(partials, id);
  partials.uploads.erase(it);
  return true;
}

Result<std::optional<PartialWriter>> claimPartial(Partials& partials, std::string_view id) {
  PartialWriter writer;
  {
    std::lock_guard lock(partials.mutex);
    auto it = partials.uploads.find(std::string(id));
    // Empty for an unknown upload as well as for a busy one.
    if (it == partials.uploads.end() || it->second.info.busy) return std::optional<PartialWriter>();
    // Set under the mutex, so the file can be opened and read below without holding up other
    // uploads.
    it->second.info.busy = true;
    it->second.claim = std::make_shared<PartialClaim>();
    writer.claim = it->second.claim;
    writer.start = it->second.info.offset;
    writer.file.hash = std::move(it->second.hash);
  }
  writer.partials = &partials;
  writer.id = id;
  writer.file.tempPath = dataPath(partials, id);
  writer.file.size = writer.start;
  writer.file.fd = open(writer.file.tempPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  Status ready = Ok{};
  // Drops bytes past the agreed offset, so that O_APPEND continues exactly there.
  if (writer.file.fd < 0 || ftruncate(writer.file.fd, static_cast<off_t>(writer.start)) != 0) {
    ready = sysError("open", writer.file.tempPath);
  } else if (!writer.file.hash.ctx) {
    // Not known since a restart: read what is on disk again.
    writer.file.hash = newHasher();
    ready = hashFileInto(writer.file.hash, writer.file.fd);
  }
  if (!ready) {
    releasePartial(writer, true);
    return std::move(ready).takeError();
  }
  return std::optional(std::move(writer));
}

// Gives false, with nothing written, once the upload is taken over. Holding the claim's mutex
// throughout makes takeOver see whole writes only.
Result<bool> writePartial(PartialWriter& writer, std::string_view data) {
  std::lock_guard hold(writer.claim->mutex);
  if (writer.claim->revoked) return false;
  if (Status st = writeUpload(writer.file, data); !st) return std::move(st).takeError();
  return true;
}

bool claimRevoked(const PartialWriter& writer) {
  std::lock_guard hold(writer.claim->mutex);
  return writer.claim->revoked;
}

void releasePartial(PartialWriter& writer, bool keep) {
  // A null partials marks a writer already released or completed, so a second call does nothing.
  if (writer.partials == nullptr) return;
  PendingFile& file = writer.file;
  if (claimRevoked(writer)) {
    // The upload is another request's now, with what this one wrote.
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    writer.partials = nullptr;
    return;
  }
  // Bytes that can't be synced are not kept, since the offset may only cover what is on disk.
  if (keep && file.fd >= 0 && fdatasync(file.fd) != 0) keep = false;
  if (!keep) {
    // Cut back; the digest of what stays is worked out again when needed.
    if (file.fd >= 0 && ftruncate(file.fd, static_cast<off_t>(writer.start)) == 0) {
      fdatasync(file.fd);
    }
    file.size = writer.start;
    file.hash = {};
  }
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  Partials& partials = *writer.partials;
  writer.partials = nullptr;
  std::lock_guard lock(partials.mutex);
  auto it = partials.uploads.find(writer.id);
  if (it == partials.uploads.end()) return;
  it->second.info.busy = false;
  it->second.claim.reset();
  // With a start of 100 and 50 bytes received, this is 150 when they are kept and 100 when not.
  it->second.info.offset = file.size;
  it->second.info.expires = std::time(nullptr) + partials.lifetime;
  it->second.hash = std::move(file.hash);
}

Result<StoredUpload> completePartial(PartialWriter& writer, const Store& store) {
  Partials& partials = *writer.partials;
  // Makes a later releasePartial on this writer do nothing.
  writer.partials = nullptr;
  PartialInfo info;
  {
    std::lock_guard lock(partials.mutex);
    Partials::Entry& entry = partials.uploads.at(writer.id);
    if (claimRevoked(writer)) {
      // Put back so that releasePartial closes the file. As the claim is revoked, it returns
      // before it would lock the mutex held here.
      writer.partials = &partials;
      releasePartial(writer, true);
      return Error{"the upload was taken over by a later request"};
    }
    // Still busy, but no longer open to a take-over: it is being stored.
    entry.claim.reset();
    info = entry.info;
  }
  // Runs without the mutex, so other uploads go on while this one is stored.
  auto stored = commitUpload(store, writer.file, info.name);
  std::lock_guard lock(partials.mutex);
  // The entry is still there: busy keeps removePartial and the sweeper off it, and without a claim
  // findPartial can't take it over.
  auto it = partials.uploads.find(writer.id);
  if (!stored) {
    // The bytes are gone with the temporary file: so is the upload.
    removeFiles(partials, writer.id);
    partials.uploads.erase(it);
    return stored;
  }
  info.stored = storedEntry(stored->name);
  info.sha256 = stored->sha256;
  info.offset = info.length;
  info.busy = false;
  // The finished entry stays for another lifetime, so findPartial can still report the outcome.
  info.expires = std::time(nullptr) + partials.lifetime;
  // Without its record a completed upload looks unknown after a restart;
  // the file itself is stored.
  static_cast<void>(writeInfo(partials, info));
  it->second.info = info;
  return stored;
}

}  // namespace ravlo::server
