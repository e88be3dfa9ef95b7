#include "client/resumable.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/format.h"
#include "client/state.h"
#include "net/url.h"
#include "os/console.h"
#include "os/file.h"
#include "os/path.h"
#include "os/private_file.h"

namespace ravlo {
namespace {

constexpr char kTusVersion[] = "1.0.0";

std::string_view headerOf(const ServiceReply& reply, std::string_view name) {
  for (const auto& [n, v] : reply.headers) {
    if (equalFoldASCII(n, name)) return v;
  }
  return {};
}

// Whether the comma-separated LIST holds ITEM.
bool listHas(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (trimBlanks(list.substr(0, comma)) == item) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Upload-Expires as seconds since 1970; 0 when not given or not a date.
std::int64_t expiresAt(std::string_view value) {
  if (value.empty() || isDigitASCII(trimBlanks(value).front())) return 0;
  const auto now = std::chrono::system_clock::now();
  auto left = net::parseRetryAfter(value, now);
  if (!left) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>((now + *left).time_since_epoch()).count();
}

// The SHA-256 of a whole file, worked out on a thread of its own from the
// file's start while the upload sends from wherever it continues.
class BackgroundHash {
 public:
  BackgroundHash(const std::string& path, std::uint64_t size)
      : thread_([this, path, size] { run(path, size); }) {}
  ~BackgroundHash() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // The digest, once the whole file is hashed; none when it could not be read.
  std::optional<os::Sha256Digest> result() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  void run(const std::string& path, std::uint64_t size) {
    auto file = os::openRead(path);
    if (!file) return;
    os::Sha256 hash;
    std::string buf(128 << 10, '\0');
    std::uint64_t done = 0;
    while (done < size && !stop_) {
      auto got = os::readAt(*file, done, buf.data(), buf.size());
      if (!got || *got == 0) return;
      hash.update(buf.data(), *got);
      done += *got;
    }
    if (done == size) result_ = hash.finish();
  }

  std::atomic<bool> stop_{false};
  std::optional<os::Sha256Digest> result_;
  std::thread thread_;  // last: starts once the rest is set up
};

// The PATCH body: the file from OFFSET to its end.
struct PatchBody {
  os::File* file = nullptr;
  os::FileStamp opened;
  std::uint64_t offset = 0;
  std::uint64_t pos = 0;  // the file offset of the next byte
  ItemMeter* meter = nullptr;
};

Result<std::size_t> readPatch(PatchBody& b, char* buf, std::size_t n) {
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(n, b.opened.size - b.pos));
  if (want == 0) return std::size_t{0};
  auto got = os::readAt(*b.file, b.pos, buf, want);
  if (!got) return fail("复制文件失败", got.error());
  if (*got == 0) {
    return fail("复制文件失败", format("%s: file shrank while being sent", b.file->path));
  }
  b.pos += *got;
  if (b.meter != nullptr) b.meter->add(*got);
  if (b.pos == b.opened.size) {
    // As with a form upload, a file written to meanwhile must not pass
    // for sent whole: the last byte is held back and the upload stays
    // unfinished.
    char extra;
    auto more = os::readAt(*b.file, b.opened.size, &extra, 1);
    if (!more) return fail("复制文件失败", more.error());
    if (*more != 0)
      return fail("复制文件失败", format("%s: file grew while being sent", b.file->path));
    auto now = os::fileStamp(*b.file);
    if (!now) return fail("复制文件失败", now.error());
    if (*now != b.opened) {
      return fail("复制文件失败", format("%s: file changed while being sent", b.file->path));
    }
  }
  return *got;
}

// The waits between attempts, as the service's client waits before its
// own retries; an attempt that moved the offset forward starts the count
// again.
struct Waits {
  const Service& service;
  const net::WaitAround& around;
  int retried = 0;

  // Waits before the next attempt after one that came to ATTEMPT; false
  // when no attempt is left or the failure is not a passing one.
  bool next(const net::Attempt& attempt) {
    const auto& policy = service.httpClient.retry;
    const auto wait = net::retryDelay(attempt, retried, service.settings.retries,
                                      net::retryRandom(policy), std::chrono::system_clock::now());
    if (!wait) return false;
    retried++;
    net::waitBeforeRetry(policy, net::RetryWait{*wait, retried, service.settings.retries}, around);
    return true;
  }
  // Counts an attempt that needs no wait (the offset to be asked again).
  bool again() { return retried++ < service.settings.retries; }
  void progressed() { retried = 0; }
};

// One attempt as the retry rules see it: the upload's own requests may all
// be repeated, like a HEAD.
net::Attempt attemptOf(const Error* failure, const ServiceReply* reply) {
  net::Attempt a;
  a.method = "HEAD";
  a.failure = failure;
  if (reply != nullptr) {
    a.status = reply->status;
    a.retryAfter = headerOf(*reply, "Retry-After");
  }
  return a;
}

// The stored file that a completed upload's reply (PATCH or HEAD) names.
Outcome<StoredFiles> storedOf(const Service& service, const ServiceReply& reply,
                              UploadDetails* details) {
  const std::string entry = net::percentDecode(headerOf(reply, "Ravlo-Stored"));
  if (entry.empty()) {
    return failureOf(FailureKind::kNothingStored, "上传失败: 回复中没有已存储的文件", reply.status);
  }
  if (details != nullptr) {
    if (auto digest = os::reprDigestSha256(headerOf(reply, "Repr-Digest"))) {
      details->reported.emplace_back(entry, os::digestHex(*digest));
    }
  }
  return StoredFiles{publicRootFor(service, reply.url), {entry}};
}

bool isGone(int status) {
  return status == 404 || status == 410 || status == 403;
}

}  // namespace

std::string creationURL(const Service& service) {
  return service.url + "/uploads";
}

bool advertisesResumable(const ServiceReply& reply) {
  return (reply.status == 200 || reply.status == 204) &&
         trimBlanks(headerOf(reply, "Tus-Resumable")) == kTusVersion &&
         listHas(headerOf(reply, "Tus-Version"), kTusVersion);
}

bool ResumableRoute::offered(const Service& service) {
  std::call_once(once_, [&] {
    auto reply =
        doRequestAt(service, "OPTIONS", creationURL(service), nullptr, {}, kMaxActionReply, {});
    offered_ = reply && advertisesResumable(*reply);
    if (offered_ && !service.settings.stateDir.empty()) {
      dropExpiredRecords(service.settings.stateDir, nowSeconds());
    }
  });
  return offered_;
}

std::string uploadMetadata(std::string_view name) {
  return "filename " + base64Encode(name);
}

Outcome<StoredFiles> uploadResumable(const Service& service, const std::string& path,
                                     ItemMeter* meter, const net::WaitAround& aroundWait,
                                     UploadDetails* details) {
  auto file = os::openRead(path);
  if (!file) return failureOf(FailureKind::kLocalFile, fail("打开文件失败", file.error()).text);
  auto stamp = os::fileStamp(*file);
  if (!stamp) return failureOf(FailureKind::kLocalFile, fail("打开文件失败", stamp.error()).text);
  const std::uint64_t size = stamp->size;
  if (meter != nullptr) meter->sized(size);

  // The record of an upload an earlier run left unfinished.
  const std::string& dir = service.settings.stateDir;
  std::string absolute;
  if (auto abs = os::absolutePath(path)) absolute = *abs;
  const bool keep = !dir.empty() && !absolute.empty();
  std::string location;
  bool fromRecord = false;
  if (keep) {
    auto record = loadRecord(dir, service.url, absolute);
    if (!record) {
      os::writeErr(format("警告: 忽略无法读取的续传记录: %s\n", record.error()));
    } else if (*record && (*record)->sameFile(size, stamp->modified)) {
      location = (*record)->location;
      fromRecord = true;
    } else if (*record) {
      // The file changed since: its old upload is never continued.
      dropRecord(dir, service.url, absolute);
    }
  }
  auto forget = [&] {
    if (keep) dropRecord(dir, service.url, absolute);
  };

  std::optional<BackgroundHash> hash;
  if (service.settings.verify) hash.emplace(path, size);
  auto finished = [&](const ServiceReply& reply) -> Outcome<StoredFiles> {
    auto stored = storedOf(service, reply, details);
    forget();
    if (hash && details != nullptr) details->local = hash->result();
    return stored;
  };

  // The offset and the data go over the service client's connections (and
  // its cap, which every upload of the run shares), but nothing is repeated
  // by itself: after a cut the offset is asked for first, and the waits and
  // their count are this loop's. The data is sent once per attempt (see
  // BodySource::once).
  net::Client sender = service.httpClient;
  sender.retry.retries = 0;

  Waits waits{service, aroundWait};
  const net::Header tus{"Tus-Resumable", kTusVersion};
  std::uint64_t confirmed = 0;
  bool offsetKnown = false;
  bool resumedKnown = false;
  bool restarted = false;  // a new upload replaced an expired one
  for (;;) {
    if (location.empty()) {
      const std::string url = creationURL(service);
      const net::Headers headers{
          tus,
          {"Upload-Length", std::to_string(size)},
          {"Upload-Metadata", uploadMetadata(os::baseName(path, os::PathStyle::kWindows))}};
      // An empty body, sent with "Content-Length: 0".
      net::BodySource empty;
      empty.read = [](char*, std::size_t) -> Result<std::size_t> { return std::size_t{0}; };
      empty.rewind = []() -> Status { return Ok{}; };
      auto reply = doRequestAt(service, "POST", url, &empty, headers, kMaxActionReply, aroundWait);
      if (!reply) return requestFailure(std::move(reply).takeError());
      auto where = net::parseURL(reply->url);
      const std::string_view given = headerOf(*reply, "Location");
      if (reply->status != 201 || given.empty() || !where) {
        std::string root = publicRootFor(service, reply->url);
        if (reply->status / 100 != 2) return uploadOutcome(std::move(*reply), std::move(root));
        return failureOf(FailureKind::kReadReply,
                         format("读取响应失败: %s: HTTP %d without an upload address",
                                net::requestLabel("POST", url), reply->status),
                         reply->status);
      }
      auto resolved = net::resolveReference(*where, given);
      if (!resolved)
        return failureOf(FailureKind::kReadReply, fail("无效URL", resolved.error()).text);
      location = net::toString(*resolved);
      confirmed = 0;
      offsetKnown = true;
      fromRecord = false;
      if (keep) {
        UploadRecord record{service.url, absolute,
                            size,        stamp->modified,
                            location,    expiresAt(headerOf(*reply, "Upload-Expires"))};
        if (auto saved = saveRecord(dir, record); !saved) {
          os::writeErr(format("警告: 无法保存续传记录: %s\n", saved.error()));
        }
      }
    }

    if (!offsetKnown) {
      auto reply = doRequestAt(service, "HEAD", location, nullptr, {tus}, kMaxActionReply,
                               aroundWait, &sender);
      if (!reply) {
        if (waits.next(attemptOf(&reply.failure(), nullptr))) continue;
        return requestFailure(std::move(reply).takeError());
      }
      if (isGone(reply->status)) {
        // Expired or dropped: a new upload starts, once without counting
        // against the retries.
        forget();
        location.clear();
        if (!restarted || waits.again()) {
          restarted = true;
          continue;
        }
        return uploadOutcome(std::move(*reply), service.publicRoot);
      }
      if (reply->status / 100 != 2) {
        if (waits.next(attemptOf(nullptr, &*reply))) continue;
        if (reply->status < 500) forget();
        return uploadOutcome(std::move(*reply), publicRootFor(service, reply->url));
      }
      auto offset = parseDecimal(headerOf(*reply, "Upload-Offset"));
      if (!offset || *offset > size) {
        return failureOf(
            FailureKind::kReadReply,
            format("读取响应失败: %s: no valid Upload-Offset", net::requestLabel("HEAD", location)),
            reply->status);
      }
      if (*offset == size && !headerOf(*reply, "Ravlo-Stored").empty()) {
        if (fromRecord && details != nullptr) details->resumed = size;
        if (meter != nullptr) meter->sized(meter->sent);
        return finished(*reply);
      }
      if (*offset > confirmed) waits.progressed();
      confirmed = *offset;
      offsetKnown = true;
      if (fromRecord && !resumedKnown && details != nullptr) details->resumed = confirmed;
      resumedKnown = true;
      // What is left to send, beside what was sent already.
      if (meter != nullptr) meter->sized(meter->sent + (size - confirmed));
    }

    PatchBody body{&*file, *stamp, confirmed, confirmed, meter};
    net::BodySource source;
    source.once = true;
    source.length = size - confirmed;
    source.read = [&body](char* buf, std::size_t n) { return readPatch(body, buf, n); };
    source.rewind = [&body]() -> Status {
      body.pos = body.offset;
      return Ok{};
    };
    net::Headers headers{tus,
                         {"Upload-Offset", std::to_string(confirmed)},
                         {"Content-Type", "application/offset+octet-stream"}};
    if (service.settings.verify) headers.push_back(kWantDigest);
    auto reply = doRequestAt(service, "PATCH", location, &source, headers, kMaxActionReply,
                             aroundWait, &sender);
    offsetKnown = false;
    if (!reply) {
      if (reply.errorKind() == ErrorKind::kBodySource) {
        forget();
        return requestFailure(std::move(reply).takeError());
      }
      if (waits.next(attemptOf(&reply.failure(), nullptr))) continue;
      return requestFailure(std::move(reply).takeError());
    }
    const int status = reply->status;
    if (status / 100 == 2) {
      auto offset = parseDecimal(headerOf(*reply, "Upload-Offset"));
      if (offset && *offset == size && !headerOf(*reply, "Ravlo-Stored").empty()) {
        return finished(*reply);
      }
      // Short of the end, or no result named: the offset tells where it stands.
      if (offset && *offset > confirmed) waits.progressed();
      if (!waits.again()) return uploadOutcome(std::move(*reply), service.publicRoot);
      continue;
    }
    if (status == 409 || status == 460) {
      // Another offset than the service's, or a piece that arrived damaged:
      // sent again from the offset the service confirms.
      if (waits.again()) continue;
    } else if (isGone(status)) {
      forget();
      location.clear();
      if (!restarted || waits.again()) {
        restarted = true;
        continue;
      }
    } else if (waits.next(attemptOf(nullptr, &*reply))) {
      continue;
    }
    if (status < 500 && status != 429) forget();
    return uploadOutcome(std::move(*reply), publicRootFor(service, reply->url));
  }
}

}  // namespace ravlo
