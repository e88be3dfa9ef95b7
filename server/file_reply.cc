/*
 * Answers a GET or HEAD of one stored file through a chain of early exits: failed open, no such
 * file, unchanged copy, unsatisfiable range, and only then a body holding the whole file or one
 * part. The validators taken from the opened file feed the 304 decision, the If-Range decision and
 * the reply's headers, so all three speak of the same file state. The reader finally moves into
 * the response, which then owns either its descriptor or a heap object freed by a callback.
 * Whatever needs the reader or its file must therefore happen before the response is built.
 */
#include "server/file_reply.h"

#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "server/access_log.h"
#include "server/hashing.h"
#include "server/request.h"
#include "server/request_head.h"
#include "server/storage_reply.h"

namespace ravlo::server {
namespace {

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
  // Only the last extension counts: "a.tar.gz" is served as gzip, and "photo.JPG" matches "jpg"
  // after lowering. A name ending in a dot has an empty extension, which matches no entry.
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

// The library's POSITION counts from the start of the reply's body, not of the file, so FIRST is
// added: for a part starting at 1000, position 500 reads file offset 1500. By the time this runs
// the length is already announced, so a failure can only break the transfer off, not turn into an
// error status.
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
  // A negative result means that the reader has no descriptor to give, and the reader itself is
  // used below.
  if (int fd = reader->takeDescriptor(); fd >= 0) {
    // The response owns the descriptor from here on and closes it.
    MHD_Response* response =
        MHD_create_response_from_fd_at_offset64(length, fd, static_cast<std::int64_t>(first));
    // With no response to own it, the descriptor would leak unless closed here.
    if (response == nullptr) close(fd);
    return response;
  }
  constexpr size_t kBlock = 256 * 1024;
  // This has to come before the next line, which moves the reader away.
  reader->willRead(first, length);
  // Held by a raw pointer because it passes through the C library as void*; the lambda given below
  // deletes it, and the reader with it, when the response is destroyed.
  auto* body = new FileBody{std::move(reader), first};
  MHD_Response* response = MHD_create_response_from_callback(
      length, kBlock, &readFileBody, body, [](void* cls) { delete static_cast<FileBody*>(cls); });
  // The freeing callback belongs to the response; without one the body has to be deleted here.
  if (response == nullptr) delete body;
  return response;
}

}  // namespace

Response fileReply(MHD_Connection* c, Storage& storage, std::string_view name) {
  auto opened = storage.openFile(name);
  if (!opened) {
    logError(opened.error());
    // A failure for which unavailableReply has an answer gets that answer; the others become a
    // plain 500.
    if (auto later = unavailableReply(opened.failure())) return toResponse(*later);
    return toResponse({500, "storage failure\n", kTextType});
  }
  // Two layers are told apart: a failed result is a storage error, while a successful one holding
  // null means there is no such stored file.
  if (!opened.value()) return toResponse({404, "not found\n", kTextType});
  std::unique_ptr<StoredReader> reader = std::move(opened).value();
  const StoredFile& file = reader->file();
  Validators validators = fileValidators(file.identity, file.size, file.modified);
  std::string lastModified = httpDate(validators.modified);
  Conditions conditions{headerField(c, MHD_HTTP_HEADER_IF_NONE_MATCH),
                        headerField(c, MHD_HTTP_HEADER_IF_MODIFIED_SINCE),
                        headerField(c, MHD_HTTP_HEADER_IF_RANGE)};
  auto addValidators = [&](MHD_Response* response) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, validators.etag.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, lastModified.c_str());
  };
  // Decided before the digest is asked for and the range is parsed, since a 304 needs neither. It
  // still carries both validators.
  if (notModified(conditions, validators)) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return {304, nullptr, 0};
    addValidators(response);
    return {304, response, 0};
  }
  // A failed digest does not fail the request: it is logged, and the reply goes out without
  // Repr-Digest.
  auto digest = reader->sha256();
  if (!digest) logError(digest.error());
  // A range of a file that changed since the client's copy would mix two
  // files: a stale If-Range gets the whole file.
  ByteRange range;
  if (rangeApplies(conditions, validators, std::time(nullptr))) {
    range = byteRange(header(c, MHD_HTTP_HEADER_RANGE), file.size);
  }
  if (range.kind == ByteRange::kUnsatisfiable) {
    std::string unsatisfied = "bytes */" + std::to_string(file.size);
    return toResponse({416, "range not satisfiable\n", kTextType}, MHD_HTTP_HEADER_CONTENT_RANGE,
                      unsatisfied.c_str());
  }
  int status = 200;
  // Copied because `file` refers into the reader, which is moved into the response before the size
  // is needed again for Content-Range.
  const std::uint64_t size = file.size;
  std::uint64_t first = 0, length = size;
  if (range.kind == ByteRange::kPart) {
    status = 206;
    first = range.first;
    length = range.length;
  }
  MHD_Response* response = fileResponse(std::move(reader), first, length);
  if (response == nullptr) return {status, nullptr, 0};
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentTypeFor(name).c_str());
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
  addValidators(response);
  if (digest) {
    // The digest is that of the whole file even in a 206, because Repr-Digest describes the full
    // representation and not the part sent.
    MHD_add_response_header(response, "Repr-Digest", reprDigest(digest.value()).c_str());
  }
  if (status == 206) {
    // The last position is inclusive, hence the minus one: 50 bytes from 100 of a 1000-byte file
    // give "bytes 100-149/1000".
    std::string part = "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) +
                       "/" + std::to_string(size);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, part.c_str());
  }
  return {status, response, length};
}

}  // namespace ravlo::server
