#include "server/routes.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "server/access_log.h"
#include "server/hashing.h"
#include "server/listing.h"
#include "server/multipart.h"
#include "server/names.h"
#include "server/request.h"
#include "server/tus.h"

namespace ravlo::server {
namespace {

constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";

// Room for the form's framing (delimiters, part heads) beside the largest
// file: a longer request body is refused before it is read.
constexpr std::uint64_t kFormAllowance = 64 * 1024;

// Why a file or request was refused: the reason text and the HTTP status it
// gives.
struct Refusal {
  std::string_view reason;
  int status;
};

constexpr Refusal kBadName{"文件名无效", 400};
constexpr Refusal kNotFound{"文件不存在", 404};
constexpr Refusal kTooLarge{"文件过大", 413};
constexpr Refusal kNoFiles{"没有上传文件", 400};
constexpr Refusal kUploadIo{"上传失败", 500};
constexpr Refusal kDeleteIo{"删除失败", 500};
constexpr Refusal kBadForm{"表单格式错误", 400};
constexpr Refusal kBadRequest{"请求无效", 400};
constexpr Refusal kEncoded{"不支持压缩的请求内容", 415};
constexpr Refusal kUnavailable{"存储暂不可用", 503};

// The refusal of a storage failure: IO, unless the storage could not be
// reached just now.
Refusal refusalOf(const Error& error, Refusal io) {
  return error.kind == ErrorKind::kUnavailable ? kUnavailable : io;
}

// The per-file account of an upload or deletion request.
struct Tally {
  std::vector<std::string> done;     // public paths (uploads) or names (deletions)
  std::vector<std::string> digests;  // of the uploads done, in their order
  struct Failed {
    std::string name;
    Refusal refusal;
  };
  std::vector<Failed> failed;

  void refuse(std::string name, Refusal refusal) { failed.push_back({std::move(name), refusal}); }
};

// Whether a body of BYTES passes the largest accepted: the largest file and
// the framing room around it.
bool overLimit(std::uint64_t bytes, std::uint64_t maxSize) {
  return bytes > kFormAllowance && bytes - kFormAllowance > maxSize;
}

// A reply held in memory; with retryLater it asks the client to send the
// request again after a while.
struct Reply {
  int status = 200;
  std::string body;
  const char* type = kJsonType;
  bool retryLater = false;
};

// The storage could not be reached: a 503 that asks for the request again
// later. Its body is plain text, not the service's own refusal, so that a
// client sends the request again.
Reply unavailableReply() {
  return {503, "storage unavailable, try again later\n", kTextType, true};
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void writeString(JsonWriter& w, std::string_view text) {
  std::string clean = toValidUtf8(text);
  w.String(clean.data(), static_cast<rapidjson::SizeType>(clean.size()));
}

void writeKey(JsonWriter& w, std::string_view key) {
  w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

// Starts the reply object with {"code":CODE,"message":MESSAGE.
void writeHead(JsonWriter& w, int code, std::string_view message) {
  w.StartObject();
  writeKey(w, "code");
  w.Int(code);
  writeKey(w, "message");
  writeString(w, message);
}

Reply jsonReply(int status, const rapidjson::StringBuffer& buf) {
  return {status, std::string(buf.GetString(), buf.GetSize())};
}

// TALLY as {"code","message","data":{DONEKEY:[...],"failed":[...]}}. Code 0
// only when nothing failed; otherwise the message is FAILMESSAGE, or the
// single failure's reason. The status is 200 when anything was done, so
// that a client does not retry what was stored; else the worst failure's.
// When nothing was done and the storage could not be reached, the request
// as a whole is to be sent again later.
Reply tallyReply(const Tally& tally, std::string_view doneKey, std::string_view okMessage,
                 std::string_view failMessage) {
  if (tally.done.empty()) {
    for (const auto& f : tally.failed) {
      if (f.refusal.status == kUnavailable.status) return unavailableReply();
    }
  }
  std::string_view message = okMessage;
  int status = 200;
  if (!tally.failed.empty()) {
    message = tally.failed.size() == 1 && tally.done.empty() ? tally.failed[0].refusal.reason
                                                             : failMessage;
    if (tally.done.empty()) {
      status = 0;
      for (const auto& f : tally.failed) status = std::max(status, f.refusal.status);
    }
  }
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  writeHead(w, tally.failed.empty() ? 0 : 1, message);
  writeKey(w, "data");
  w.StartObject();
  writeKey(w, doneKey);
  w.StartArray();
  for (const auto& d : tally.done) writeString(w, d);
  w.EndArray();
  if (doneKey == "uploaded") {
    writeKey(w, "sha256");
    w.StartObject();
    for (size_t i = 0; i < tally.digests.size(); i++) {
      writeKey(w, toValidUtf8(tally.done[i]));
      writeString(w, hexText(tally.digests[i]));
    }
    w.EndObject();
  }
  writeKey(w, "failed");
  w.StartArray();
  for (const auto& f : tally.failed) {
    w.StartObject();
    writeKey(w, "name");
    writeString(w, f.name);
    writeKey(w, "reason");
    writeString(w, f.refusal.reason);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  return jsonReply(status, buf);
}

// A request refused as a whole, in the upload reply's form.
Reply refusalReply(Refusal refusal) {
  Tally tally;
  tally.refuse("", refusal);
  return tallyReply(tally, "uploaded", "", "");
}

// {"code":1,"message":MESSAGE} with STATUS.
Reply errorReply(int status, std::string_view message) {
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  writeHead(w, 1, message);
  w.EndObject();
  return jsonReply(status, buf);
}

void logError(const std::string& text) {
  std::string line = "error: " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

// One upload request: the parts named "files" of a multipart form are
// streamed into new files of the storage and stored when complete; other
// parts are skipped.
struct Upload {
  Upload(Storage& s, std::uint64_t max) : storage(s), maxSize(max) {
    form.onPart = [this](const PartHead& part) { startPart(part); };
    form.onData = [this](std::string_view data) { feed(data); };
    form.onEnd = [this] { endPart(); };
  }
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  Storage& storage;
  std::uint64_t maxSize;
  MultipartReader form;
  std::uint64_t received = 0;  // body bytes so far
  Tally tally;
  bool sawFiles = false;
  // The part being received; none while a part is skipped.
  std::unique_ptr<UploadWriter> file;
  std::string name;

  void startPart(const PartHead& part) {
    if (part.name != "files") return;
    sawFiles = true;
    name = part.filename;
    if (!isValidNewName(name)) {
      tally.refuse(name, kBadName);
      return;
    }
    auto begun = storage.beginFile();
    if (!begun) {
      logError(begun.error());
      tally.refuse(name, refusalOf(begun.failure(), kUploadIo));
      return;
    }
    file = std::move(begun).value();
  }

  // Stores DATA; once the part is refused the rest of it is read and dropped.
  void feed(std::string_view data) {
    if (!file) return;
    if (data.size() > maxSize - file->size()) {
      drop(kTooLarge);
      return;
    }
    if (Status st = file->write(data); !st) {
      logError(st.error());
      drop(refusalOf(st.failure(), kUploadIo));
    }
  }

  void endPart() {
    if (!file) return;
    auto stored = storage.commitFile(*file, name);
    file.reset();
    if (!stored) {
      logError(stored.error());
      tally.refuse(name, refusalOf(stored.failure(), kUploadIo));
      return;
    }
    tally.done.push_back(storedEntry(stored->name));
    tally.digests.push_back(stored->sha256);
  }

  void drop(Refusal refusal) {
    file.reset();
    tally.refuse(name, refusal);
  }

  // The reply once the whole body arrived.
  Reply finish() {
    if (!finishMultipart(form)) {
      if (file) {
        drop(kBadForm);
      } else {
        tally.refuse("", kBadForm);
      }
    } else if (!sawFiles) {
      tally.refuse("", kNoFiles);
    }
    std::string_view failMessage = tally.done.empty() ? "上传失败" : "部分文件上传失败";
    return tallyReply(tally, "uploaded", "上传成功", failMessage);
  }
};

// One request from its start to its end.
struct Exchange {
  std::string target;  // as sent
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::string method;
  bool handled = false;  // the head reached the handler
  int status = 0;        // of the reply queued, 0 before
  std::uint64_t bytes = 0;
  std::unique_ptr<Upload> upload;
  std::optional<TusPatch> patch;  // a resumable upload's PATCH body
};

Reply deleteReply(Storage& storage, std::string_view target) {
  std::string name = queryValue(target, "filename").value_or("");
  Tally tally;
  if (!isValidName(name)) {
    tally.refuse(name, kBadName);
  } else if (auto removed = storage.removeFile(name); !removed) {
    logError(removed.error());
    tally.refuse(name, refusalOf(removed.failure(), kDeleteIo));
  } else if (!removed.value()) {
    tally.refuse(name, kNotFound);
  } else {
    tally.done.push_back(name);
  }
  return tallyReply(tally, "deleted", "删除成功", "删除失败");
}

Reply listReply(const Routes& routes, std::string_view target) {
  std::int64_t page = queryNumber(queryValue(target, "page").value_or(""), 1, INT64_MAX);
  std::int64_t pageSize =
      queryNumber(queryValue(target, "page_size").value_or(""), kDefaultPageSize, kMaxPageSize);
  auto files = routes.storage->listPage(page, pageSize);
  if (!files) {
    logError(files.error());
    if (files.errorKind() == ErrorKind::kUnavailable) return unavailableReply();
    return errorReply(500, "读取文件列表失败");
  }
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  writeHead(w, 0, "");
  writeKey(w, "data");
  w.StartObject();
  writeKey(w, "total");
  w.Int64(static_cast<std::int64_t>(files->total));
  writeKey(w, "page");
  w.Int64(page);
  writeKey(w, "page_size");
  w.Int64(pageSize);
  writeKey(w, "files");
  w.StartArray();
  for (const StoredFile& f : files->files) {
    w.StartObject();
    writeKey(w, "name");
    writeString(w, f.name);
    writeKey(w, "size");
    writeString(w, sizeText(f.size));
    writeKey(w, "mod_time");
    writeString(w, timeText(f.modified));
    writeKey(w, "bytes");
    w.Uint64(f.size);
    writeKey(w, "modified");
    writeString(w, utcTimeText(f.modified));
    if (!f.sha256.empty()) {
      writeKey(w, "sha256");
      writeString(w, hexText(f.sha256));
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  return jsonReply(200, buf);
}

// Queues RESPONSE (taking it) with STATUS and LENGTH bytes of body.
MHD_Result queue(MHD_Connection* c, Exchange& ex, int status, MHD_Response* response,
                 std::uint64_t length) {
  if (response == nullptr) return MHD_NO;
  ex.status = status;
  ex.bytes = length;
  MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return queued;
}

// Queues REPLY, with the header field NAME: VALUE when NAME is given.
MHD_Result send(MHD_Connection* c, Exchange& ex, const Reply& reply, const char* name = nullptr,
                const char* value = nullptr) {
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.type);
  if (reply.retryLater) MHD_add_response_header(response, "Retry-After", kRetryAfterSeconds);
  if (name != nullptr) MHD_add_response_header(response, name, value);
  return queue(c, ex, reply.status, response, reply.body.size());
}

MHD_Result sendText(MHD_Connection* c, Exchange& ex, int status, std::string_view text,
                    const char* allow = nullptr) {
  return send(c, ex, Reply{status, std::string(text), kTextType}, MHD_HTTP_HEADER_ALLOW, allow);
}

std::string header(MHD_Connection* c, const char* name) {
  const char* value = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return value != nullptr ? value : "";
}

// Whether the request head (its line and header fields, as sent) is past
// the service's limits. The connection's buffer is larger than these so
// that a body is read in large pieces.
bool headTooLarge(MHD_Connection* c, const Exchange& ex) {
  constexpr std::size_t kMaxHeadBytes = 60 * 1024;
  constexpr std::size_t kMaxHeadFields = 1000;
  struct Size {
    std::size_t bytes = 0;
    std::size_t fields = 0;
  } size{ex.method.size() + ex.target.size() + sizeof(" HTTP/1.1\r\n\r\n"), 0};
  MHD_get_connection_values_n(
      c, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char*, size_t keySize, const char*, size_t valueSize) {
        auto& s = *static_cast<Size*>(cls);
        s.bytes += keySize + valueSize + 4;  // ": " and CRLF
        s.fields++;
        return MHD_YES;
      },
      &size);
  return size.bytes > kMaxHeadBytes || size.fields > kMaxHeadFields;
}

// Whether the request's body framing is one a proxy or the server could
// read differently: Content-Length fields that differ, a Transfer-Encoding
// other than chunked alone, or both framings at once.
bool ambiguousFraming(MHD_Connection* c) {
  struct Lengths {
    int count = 0;
    bool differ = false;
    std::string first;
  } lengths;
  MHD_get_connection_values(
      c, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto& l = *static_cast<Lengths*>(cls);
        if (!equalFoldASCII(key, MHD_HTTP_HEADER_CONTENT_LENGTH)) return MHD_YES;
        if (l.count++ == 0) {
          l.first = value != nullptr ? value : "";
        } else if (l.first != (value != nullptr ? value : "")) {
          l.differ = true;
        }
        return MHD_YES;
      },
      &lengths);
  const char* coding =
      MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
  if (lengths.differ) return true;
  if (coding == nullptr) return false;
  return !equalFoldASCII(coding, "chunked") || lengths.count > 0;
}

// The Content-Type for serving the file NAME, chosen by its extension;
// "application/octet-stream" when unknown.
std::string contentTypeFor(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain; charset=utf-8"},
      {"log", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"json", "application/json"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"tar", "application/x-tar"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  };
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = lowerASCII(name.substr(dot + 1));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

// The body of a reply read from a stored file: LENGTH bytes from FIRST on.
struct FileBody {
  std::unique_ptr<StoredReader> reader;
  std::uint64_t first = 0;
};

ssize_t readFileBody(void* cls, std::uint64_t position, char* buf, size_t max) {
  auto& body = *static_cast<FileBody*>(cls);
  auto n = body.reader->readAt(buf, max, body.first + position);
  if (!n) {
    logError(n.error());
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
  // The file is shorter than when it was opened.
  if (n.value() == 0) return MHD_CONTENT_READER_END_WITH_ERROR;
  return static_cast<ssize_t>(n.value());
}

// A response of LENGTH bytes of READER's file from FIRST on: sent from its
// descriptor when it has one, else read piece by piece.
MHD_Response* fileResponse(std::unique_ptr<StoredReader> reader, std::uint64_t first,
                           std::uint64_t length) {
  if (int fd = reader->takeDescriptor(); fd >= 0) {
    // The response owns the descriptor from here on and closes it.
    MHD_Response* response =
        MHD_create_response_from_fd_at_offset64(length, fd, static_cast<std::int64_t>(first));
    if (response == nullptr) close(fd);
    return response;
  }
  constexpr size_t kBlock = 256 * 1024;
  reader->willRead(first, length);
  auto* body = new FileBody{std::move(reader), first};
  MHD_Response* response = MHD_create_response_from_callback(
      length, kBlock, &readFileBody, body, [](void* cls) { delete static_cast<FileBody*>(cls); });
  if (response == nullptr) delete body;
  return response;
}

// Serves the stored file NAME, or the byte range the request asks for;
// anything that is not a stored file is 404, whatever the reason.
MHD_Result serveFile(MHD_Connection* c, Exchange& ex, Storage& storage, std::string_view name) {
  auto opened = storage.openFile(name);
  if (!opened) {
    logError(opened.error());
    if (opened.errorKind() == ErrorKind::kUnavailable) return send(c, ex, unavailableReply());
    return sendText(c, ex, 500, "storage failure\n");
  }
  if (!opened.value()) return sendText(c, ex, 404, "not found\n");
  std::unique_ptr<StoredReader> reader = std::move(opened).value();
  const StoredFile& file = reader->file();
  Validators validators = fileValidators(file.identity, file.size, file.modified);
  std::string lastModified = httpDate(validators.modified);
  auto optionalHeader = [c](const char* name) -> std::optional<std::string_view> {
    const char* value = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    if (value == nullptr) return std::nullopt;
    return value;
  };
  Conditions conditions{optionalHeader(MHD_HTTP_HEADER_IF_NONE_MATCH),
                        optionalHeader(MHD_HTTP_HEADER_IF_MODIFIED_SINCE),
                        optionalHeader(MHD_HTTP_HEADER_IF_RANGE)};
  auto addValidators = [&](MHD_Response* response) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, validators.etag.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, lastModified.c_str());
  };
  if (notModified(conditions, validators)) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    addValidators(response);
    return queue(c, ex, 304, response, 0);
  }
  auto digest = reader->sha256();
  if (!digest) logError(digest.error());
  // A range of a file that changed since the client's copy would mix two
  // files: a stale If-Range gets the whole file.
  ByteRange range;
  if (rangeApplies(conditions, validators, std::time(nullptr))) {
    range = byteRange(header(c, MHD_HTTP_HEADER_RANGE), file.size);
  }
  if (range.kind == ByteRange::kUnsatisfiable) {
    Reply reply{416, "range not satisfiable\n", kTextType};
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kTextType);
    std::string unsatisfied = "bytes */" + std::to_string(file.size);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, unsatisfied.c_str());
    return queue(c, ex, 416, response, reply.body.size());
  }
  int status = 200;
  const std::uint64_t size = file.size;
  std::uint64_t first = 0, length = size;
  if (range.kind == ByteRange::kPart) {
    status = 206;
    first = range.first;
    length = range.length;
  }
  MHD_Response* response = fileResponse(std::move(reader), first, length);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentTypeFor(name).c_str());
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
  addValidators(response);
  if (digest) {
    MHD_add_response_header(response, "Repr-Digest", reprDigest(digest.value()).c_str());
  }
  if (status == 206) {
    std::string part = "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) +
                       "/" + std::to_string(size);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, part.c_str());
  }
  return queue(c, ex, status, response, length);
}

TusContext tusContext(const Routes& routes) {
  return {*routes.storage, routes.settings.maxSize, routes.access != nullptr};
}

// The resumable upload route's view of the request.
TusRequest tusRequest(const Routes& routes, MHD_Connection* c, const Exchange& ex) {
  std::string path = targetPath(ex.target);
  return {ex.method, path.substr(routes.settings.base.size() + sizeof "/uploads" - 1),
          [c](const char* name) -> std::optional<std::string> {
            const char* value = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
            if (value == nullptr) return std::nullopt;
            return value;
          }};
}

// Queues a reply of the resumable upload route; a failure's text goes in
// the usual JSON reply.
MHD_Result sendTus(MHD_Connection* c, Exchange& ex, const TusReply& tus) {
  Reply reply{tus.status, "", kJsonType};
  if (!tus.message.empty()) reply = errorReply(tus.status, tus.message);
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  if (!reply.body.empty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kJsonType);
  for (const auto& [name, value] : tus.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  return queue(c, ex, tus.status, response, reply.body.size());
}

// Whether the request is for the API; the rest is for stored files.
bool isApi(const Routes& routes, const std::string& path) {
  const std::string& base = routes.settings.base;
  return path == base || path == base + "/";
}

// Without a token file every request goes on; with one, requests for the
// API, and for files when they are private, need a valid token: the others
// get 401, and the result of queuing it.
std::optional<MHD_Result> refuseUnadmitted(const Routes& routes, MHD_Connection* c, Exchange& ex,
                                           bool api) {
  if (routes.access == nullptr || (!api && !routes.settings.privateFiles)) return std::nullopt;
  const char* authorization =
      MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  Access access = checkAccess(*routes.access, authorization);
  if (access == Access::kGranted) return std::nullopt;
  Reply reply = api ? errorReply(401, access == Access::kMissing ? "缺少访问令牌" : "访问令牌无效")
                    : Reply{401, "unauthorized\n", kTextType};
  return send(c, ex, reply, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
}

// The first call for a request, its head complete. A request refused for
// its head is answered at once, without reading its body, and its
// connection closes after the reply. A valid upload gets the reader that
// the following calls feed. Other requests are answered once their body
// (normally none) is read, which keeps their connection open.
MHD_Result begin(const Routes& routes, MHD_Connection* c, Exchange& ex) {
  std::string path = targetPath(ex.target);
  bool tus = isTusPath(path, routes.settings.base);
  // Discovery of the resumable route needs no token.
  bool api = isApi(routes, path) || (tus && ex.method != MHD_HTTP_METHOD_OPTIONS);
  if (headTooLarge(c, ex)) return sendText(c, ex, 431, "request header fields too large\n");
  if (ambiguousFraming(c)) {
    return send(c, ex, api ? refusalReply(kBadRequest) : Reply{400, "bad request\n", kTextType});
  }
  if (isWebPath(routes.web, path)) return MHD_YES;
  if (auto refused = refuseUnadmitted(routes, c, ex, api)) return *refused;
  if (tus && ex.method == "PATCH") {
    auto refused = tusBegin(tusContext(routes), tusRequest(routes, c, ex), ex.patch);
    return refused ? sendTus(c, ex, *refused) : MHD_YES;
  }
  if (tus || !api || ex.method != MHD_HTTP_METHOD_POST) return MHD_YES;
  std::string encoding = header(c, MHD_HTTP_HEADER_CONTENT_ENCODING);
  if (!encoding.empty() && !equalFoldASCII(encoding, "identity")) {
    return send(c, ex, refusalReply(kEncoded));
  }
  std::string length = header(c, MHD_HTTP_HEADER_CONTENT_LENGTH);
  std::uint64_t declared = 0;
  if (!length.empty() &&
      std::from_chars(length.data(), length.data() + length.size(), declared).ec == std::errc() &&
      overLimit(declared, routes.settings.maxSize)) {
    return send(c, ex, refusalReply(kTooLarge));
  }
  std::string type = header(c, MHD_HTTP_HEADER_CONTENT_TYPE);
  std::string boundary = multipartBoundary(type);
  if (boundary.empty()) {
    bool form = equalFoldASCII(type.substr(0, type.find(';')), "multipart/form-data");
    return send(c, ex, refusalReply(form ? kBadForm : kNoFiles));
  }
  ex.upload = std::make_unique<Upload>(*routes.storage, routes.settings.maxSize);
  startMultipart(ex.upload->form, boundary);
  return MHD_YES;
}

// The last call for a request that is not an upload: its answer.
MHD_Result answer(const Routes& routes, MHD_Connection* c, Exchange& ex) {
  const std::string& method = ex.method;
  bool get = method == MHD_HTTP_METHOD_GET || method == MHD_HTTP_METHOD_HEAD;
  std::string path = targetPath(ex.target);
  if (auto page = webReply(routes.web, c, method, path)) {
    return queue(c, ex, page->status, page->response, page->length);
  }
  if (isTusPath(path, routes.settings.base)) {
    std::optional<TusPatch> none;
    return sendTus(c, ex, *tusBegin(tusContext(routes), tusRequest(routes, c, ex), none));
  }
  if (!isApi(routes, path)) {
    if (!path.starts_with(routes.filesPrefix)) return sendText(c, ex, 404, "not found\n");
    if (!get) return sendText(c, ex, 405, "method not allowed\n", "GET, HEAD");
    return serveFile(c, ex, *routes.storage,
                     std::string_view(path).substr(routes.filesPrefix.size()));
  }
  if (get) return send(c, ex, listReply(routes, ex.target));
  if (method == MHD_HTTP_METHOD_DELETE) return send(c, ex, deleteReply(*routes.storage, ex.target));
  return send(c, ex, errorReply(405, "不支持的请求方法"), MHD_HTTP_HEADER_ALLOW,
              "GET, HEAD, POST, DELETE");
}

}  // namespace

void* beginExchange(void*, const char* target, MHD_Connection*) {
  auto* ex = new Exchange;
  ex->target = target;
  return ex;
}

MHD_Result handleExchange(void* cls, MHD_Connection* c, const char*, const char* method,
                          const char*, const char* data, size_t* dataSize, void** context) {
  const auto& routes = *static_cast<const Routes*>(cls);
  if (*context == nullptr) *context = beginExchange(cls, "", c);
  Exchange& ex = *static_cast<Exchange*>(*context);
  if (!ex.handled) {
    ex.handled = true;
    ex.method = method;
    if (routes.deadlines != nullptr) headArrived(*routes.deadlines, c);
    return begin(routes, c, ex);
  }
  if (ex.status != 0) return MHD_YES;
  if (ex.patch) {
    if (*dataSize > 0) {
      tusFeed(*ex.patch, {data, *dataSize});
      *dataSize = 0;
      return MHD_YES;
    }
    TusReply reply = tusFinish(tusContext(routes), *ex.patch);
    ex.patch.reset();
    return sendTus(c, ex, reply);
  }
  Upload* up = ex.upload.get();
  if (up == nullptr) {
    if (*dataSize == 0) return answer(routes, c, ex);
    *dataSize = 0;  // a body that no route reads
    return MHD_YES;
  }
  if (*dataSize > 0) {
    up->received += *dataSize;
    // A chunked body can only be cut off: the library cannot reply before
    // the whole body was read.
    if (overLimit(up->received, routes.settings.maxSize)) return MHD_NO;
    feedMultipart(up->form, {data, *dataSize});
    *dataSize = 0;
    return MHD_YES;
  }
  Reply reply = up->finish();
  ex.upload.reset();
  return send(c, ex, reply);
}

void endExchange(void* cls, MHD_Connection* c, void** context, MHD_RequestTerminationCode) {
  const auto& routes = *static_cast<const Routes*>(cls);
  std::unique_ptr<Exchange> ex(static_cast<Exchange*>(*context));
  *context = nullptr;
  if (routes.deadlines != nullptr) replyDone(*routes.deadlines, c);
  if (ex == nullptr || ex->status == 0) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  ex->start)
                .count();
  std::fputs(accessLogLine(ex->method, ex->target, ex->status, ex->bytes, ms).c_str(), stderr);
}

}  // namespace ravlo::server
