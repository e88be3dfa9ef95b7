/*
 * Answers requests to the upload route and moves their bytes into the storage. tusBegin replies at
 * once, except to a PATCH it accepts: it fills a TusPatch, which then takes the body through
 * tusFeed and ends in tusFinish. Between requests an upload's state lives in the storage and is
 * seen here as PartialInfo, while TusPatch holds the claim and the outcome of a single body.
 * tusFeed just records what went wrong; tusFinish turns that into a reply and releases or
 * completes the claim.
 */
#include "server/tus.h"

#include <ctime>
#include <map>

#include "base/ascii.h"
#include "base/base64.h"
#include "server/access_log.h"
#include "server/names.h"
#include "server/request.h"

namespace ravlo::server {
namespace {

constexpr char kVersion[] = "1.0.0";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Replies in this file are built through here, so errors carry Tus-Resumable too.
TusReply reply(int status, Headers headers = {}, std::string message = {}) {
  headers.emplace_back("Tus-Resumable", kVersion);
  return {status, std::move(headers), std::move(message)};
}

TusReply refuse(int status, std::string message) {
  return reply(status, {}, std::move(message));
}

// Who the request comes from: a digest of its token, so that one token's
// uploads are neither seen nor counted for another. Empty without tokens.
std::string ownerOf(const TusContext& context, const TusRequest& request) {
  if (!context.tokens) return {};
  std::string authorization = request.header("Authorization").value_or("");
  std::string_view token = trimBlanks(authorization);
  // Drops the scheme: "Bearer alpha" is cut at 6, and the blank left in front is trimmed before
  // hashing. Without a space find gives npos, which min limits to the size, as remove_prefix must
  // not go past the end.
  token.remove_prefix(std::min(token.size(), token.find(' ')));
  Hasher h = newHasher();
  hashData(h, trimBlanks(token));
  return hexText(finishHash(h)).substr(0, 32);
}

// The pairs of an Upload-Metadata field, "key base64,key base64"; none when
// malformed.
std::optional<std::map<std::string, std::string>> parseMetadata(std::string_view text) {
  std::map<std::string, std::string> pairs;
  while (!trimBlanks(text).empty()) {
    size_t comma = text.find(',');
    std::string_view pair = trimBlanks(text.substr(0, comma));
    // The last pair has no comma after it, so the whole text is consumed and the loop ends.
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    size_t space = pair.find(' ');
    std::string_view key = pair.substr(0, space);
    // A key without a value is valid and maps to an empty string.
    std::optional<std::string> value = "";
    if (space != std::string_view::npos) value = base64Decode(trimBlanks(pair.substr(space + 1)));
    // One bad pair rejects the whole field. "a,,b" fails on the empty key between the commas,
    // while "a," passes, since nothing is left to parse after it.
    if (key.empty() || !value) return std::nullopt;
    // A repeated key keeps its last value.
    pairs[std::string(key)] = *value;
  }
  return pairs;
}

// ENTRY with every byte but the unreserved ones, "/" and "()!*'"
// percent-escaped, for a header field.
std::string headerEscaped(std::string_view entry) {
  std::string out;
  for (char c : entry) {
    // "%" is not in the list, so an entry that is already escaped is escaped once more:
    // "/files/a%20b" becomes "/files/a%2520b", and decoding the field once gives the entry back.
    if (isLetterASCII(c) || isDigitASCII(c) ||
        std::string_view("-._~/()!*'").find(c) != std::string_view::npos) {
      out += c;
    } else {
      appendPercentEscaped(out, c);
    }
  }
  return out;
}

std::string expiresText(std::time_t expires) {
  return httpDate(expires);
}

// The fields that tell what a completed upload was stored as.
Headers completedHeaders(const PartialInfo& info) {
  // Shared by the completing reply, a HEAD and a repeated last PATCH, so a client that lost one
  // reply reads the same fields in the next. The offset is the full length, as nothing remains to
  // be sent.
  return {{"Upload-Offset", std::to_string(info.length)},
          {"Ravlo-Stored", headerEscaped(info.stored)},
          {"Repr-Digest", reprDigest(info.sha256)},
          {"Upload-Expires", expiresText(info.expires)}};
}

// The fields for an upload of LENGTH bytes that was just stored.
Headers storedHeaders(const TusContext& context, std::uint64_t length, const StoredUpload& stored) {
  PartialInfo info;
  info.length = length;
  info.stored = storedEntry(stored.name);
  info.sha256 = stored.sha256;
  info.expires = std::time(nullptr) + context.storage.partialLifetime();
  return completedHeaders(info);
}

// The reply to a failure of the storage: 503, to be sent again later, when
// it could not be reached; else 500.
TusReply failed(const Error& error) {
  // The error's own text goes to the log; the client gets a fixed message or, with 503, none.
  logError(error.text);
  if (error.kind == ErrorKind::kUnavailable)
    return reply(503, {{"Retry-After", kRetryAfterSeconds}});
  return refuse(500, "上传失败");
}

// The reply to a PATCH whose upload a later request took over.
TusReply takenOver() {
  return refuse(409, "上传已由后来的请求接管");
}

// Stores the upload that CLAIM holds, all of it received; the reply tells
// what it was stored as.
TusReply complete(const TusContext& context, ClaimedPartial& claim, std::uint64_t length,
                  int status, Headers headers = {}) {
  auto stored = claim.complete();
  // A take-over can be the reason complete failed, so it is asked about first; otherwise it would
  // be reported as a storage failure.
  if (!stored && claim.takenOver()) return takenOver();
  if (!stored) return failed(stored.failure());
  for (auto& field : storedHeaders(context, length, stored.value())) headers.push_back(field);
  return reply(status, std::move(headers));
}

// An absent field and one that is no number look the same to the caller.
std::optional<std::uint64_t> numberField(const TusRequest& request, const char* name) {
  auto value = request.header(name);
  if (!value) return std::nullopt;
  return parseDecimal(trimBlanks(*value));
}

TusReply options(const TusContext& context) {
  // The algorithms named here must match those readChecksum accepts.
  return reply(204, {{"Tus-Version", kVersion},
                     {"Tus-Extension", "creation,checksum,termination,expiration"},
                     {"Tus-Checksum-Algorithm", "sha1,sha256"},
                     {"Tus-Max-Size", std::to_string(context.maxSize)}});
}

// The Location depends on how the client wrote the address: relative to "<base>/uploads" it must
// be "uploads/<id>", relative to "<base>/uploads/" just the id.
TusReply create(const TusContext& context, const TusRequest& request) {
  // Creation with a deferred length is not among the extensions that options announces.
  if (request.header("Upload-Defer-Length")) return refuse(400, "请求无效");
  auto length = numberField(request, "Upload-Length");
  if (!length) return refuse(400, "请求无效");
  if (*length > context.maxSize) return refuse(413, "文件过大");
  std::string metadata = request.header("Upload-Metadata").value_or("");
  auto pairs = parseMetadata(metadata);
  if (!pairs) return refuse(400, "请求无效");
  auto name = pairs->find("filename");
  if (name == pairs->end() || !isValidNewName(name->second)) return refuse(400, "文件名无效");
  PartialInfo info;
  info.length = *length;
  info.name = name->second;
  info.metadata = std::string(trimBlanks(metadata));
  info.owner = ownerOf(context, request);
  auto created = context.storage.createPartial(std::move(info));
  if (!created) return failed(created.failure());
  // No error but no upload either: the limit on unfinished uploads was reached.
  if (!created.value()) return refuse(429, "未完成的上传过多");
  const PartialInfo& made = *created.value();
  // Relative, so that it leads back through whatever address the client used.
  std::string location = (request.rest.empty() ? "uploads/" : "") + made.id;
  if (made.length == 0) {
    // Complete as it is: clients send no PATCH for an empty file.
    auto claimed = context.storage.claimPartial(made.id);
    // When the claim cannot be had, the plain 201 below still holds: an empty PATCH at offset 0
    // can complete the upload later.
    if (claimed && claimed.value()) {
      return complete(context, *claimed.value(), 0, 201, {{"Location", location}});
    }
  }
  return reply(201, {{"Location", location}, {"Upload-Expires", expiresText(made.expires)}});
}

TusReply head(const PartialInfo& info) {
  // A stored name marks the upload as completed.
  if (!info.stored.empty()) {
    Headers headers = completedHeaders(info);
    headers.emplace_back("Upload-Length", std::to_string(info.length));
    headers.emplace_back("Cache-Control", "no-store");
    return reply(200, std::move(headers));
  }
  Headers headers = {{"Upload-Offset", std::to_string(info.offset)},
                     {"Upload-Length", std::to_string(info.length)},
                     {"Upload-Expires", expiresText(info.expires)},
                     {"Cache-Control", "no-store"}};
  if (!info.metadata.empty()) headers.emplace_back("Upload-Metadata", info.metadata);
  return reply(200, std::move(headers));
}

// The expected digest of a PATCH body from its Upload-Checksum field, with
// the hasher that checks it; a reply when the field is malformed or names an
// algorithm not offered.
std::optional<TusReply> readChecksum(const TusRequest& request, TusPatch& patch) {
  auto field = request.header("Upload-Checksum");
  if (!field) return std::nullopt;
  std::string_view text = trimBlanks(*field);
  size_t space = text.find(' ');
  std::string algorithm = lowerASCII(text.substr(0, space));
  // Without a space there is no digest to decode, and the size check below refuses the field.
  auto digest = base64Decode(space == std::string_view::npos ? "" : trimBlanks(text.substr(space)));
  HashKind kind = HashKind::kSha256;
  size_t size = 32;
  if (algorithm == "sha1") {
    kind = HashKind::kSha1;
    size = 20;
  } else if (algorithm != "sha256") {
    // Judged before the digest, so "md5 AAAA" is told that the algorithm is unsupported, not that
    // the request is malformed.
    return refuse(400, "不支持的校验算法");
  }
  if (!digest || digest->size() != size) return refuse(400, "请求无效");
  // Set after the checks have passed: that chunk has a value is what later tells tusFinish and the
  // destructor that a checksum came.
  patch.chunk = newHasher(kind);
  patch.checksum = *digest;
  return std::nullopt;
}

// Gives no reply when the PATCH may send its body, with patch set; on a refusal patch is left
// empty. The header fields are checked before the upload is claimed, so a request refused for them
// does not hold it.
std::optional<TusReply> patchHead(const TusContext& context, const TusRequest& request,
                                  const PartialInfo& info, std::optional<TusPatch>& patch) {
  std::string type = request.header("Content-Type").value_or("");
  // Parameters after ";" are ignored.
  if (!equalFoldASCII(trimBlanks(type.substr(0, type.find(';'))),
                      "application/offset+octet-stream")) {
    return refuse(415, "内容类型无效");
  }
  std::string encoding = request.header("Content-Encoding").value_or("");
  if (!encoding.empty() && !equalFoldASCII(encoding, "identity")) {
    return refuse(415, "不支持压缩的请求内容");
  }
  auto offset = numberField(request, "Upload-Offset");
  if (!offset) return refuse(400, "请求无效");
  // A client that lost the last reply sends the end again: it gets the result once more and
  // nothing is stored twice.
  if (!info.stored.empty() && *offset == info.length) return reply(204, completedHeaders(info));
  if (*offset != info.offset || !info.stored.empty()) {
    return reply(409, {{"Upload-Offset", std::to_string(info.offset)}}, "上传偏移不符");
  }
  auto declared = numberField(request, "Content-Length");
  // With length 10 and offset 3, a declared 7 goes on and 8 is refused. A body that declares no
  // length is limited in tusFeed instead.
  if (declared && *declared > info.length - info.offset) return refuse(413, "文件过大");
  TusPatch& p = patch.emplace();
  if (auto refused = readChecksum(request, p)) {
    patch.reset();
    return refused;
  }
  auto claimed = context.storage.claimPartial(info.id);
  // An error is a storage failure; a success without a claim means that the upload is in use.
  if (!claimed || !claimed.value()) {
    patch.reset();
    if (!claimed) return failed(claimed.failure());
    return reply(409, {{"Upload-Offset", std::to_string(info.offset)}}, "上传正在进行");
  }
  p.claim = std::move(claimed).value();
  p.length = info.length;
  // A digest of the whole file given at creation, as 32 bytes or in hexadecimal.
  auto pairs = parseMetadata(info.metadata).value_or(std::map<std::string, std::string>{});
  if (auto sha256 = pairs.find("sha256"); sha256 != pairs.end()) {
    // 64 characters are read as hexadecimal. Other values are taken as raw bytes, so a nonempty
    // one that is not 32 bytes long fails the comparison in tusFinish.
    p.sha256 = sha256->second.size() == 64 ? hexBytes(sha256->second).value_or("") : sha256->second;
  }
  return std::nullopt;
}

}  // namespace

// The claim is null when patchHead resets the patch before it got one.
TusPatch::~TusPatch() {
  // A cut-off body is kept unless it came with a checksum.
  if (claim) claim->release(!chunk.has_value());
}

bool isTusPath(std::string_view path, std::string_view base) {
  if (!path.starts_with(base)) return false;
  path.remove_prefix(base.size());
  // The slash is part of the prefix, so "/uploadsx" is not taken for the route.
  return path == "/uploads" || path.starts_with("/uploads/");
}

std::optional<TusReply> tusBegin(const TusContext& context, const TusRequest& request,
                                 std::optional<TusPatch>& patch) {
  // Comes before the version check, since a client may ask this to learn the version.
  if (request.method == "OPTIONS") return options(context);
  if (request.header("Tus-Resumable").value_or("") != kVersion) {
    return reply(412, {{"Tus-Version", kVersion}}, "不支持的协议版本");
  }
  // Done before the lookup and before a creation, so uploads dropped here are not found below.
  context.storage.dropExpiredPartials(std::time(nullptr));
  if (request.rest.empty() || request.rest == "/") {
    if (request.method == "POST") return create(context, request);
    return reply(405, {{"Allow", "OPTIONS, POST"}}, "不支持的请求方法");
  }
  std::string_view id = std::string_view(request.rest).substr(1);
  std::optional<PartialInfo> info;
  // An id with a slash is not looked up and counts as unknown.
  if (id.find('/') == std::string_view::npos) {
    auto found = context.storage.findPartial(id, ownerOf(context, request));
    if (!found) return failed(found.failure());
    info = std::move(found).value();
  }
  // An upload of another owner is as unknown as one that does not exist, so the 404 does not
  // reveal it.
  bool known = info.has_value();
  if (request.method == "HEAD") return known ? head(*info) : refuse(404, "");
  if (request.method == "DELETE") {
    if (!known) return refuse(404, "上传不存在");
    auto removed = context.storage.removePartial(id);
    if (!removed) return failed(removed.failure());
    if (!removed.value()) return refuse(409, "上传正在进行");
    return reply(204);
  }
  if (request.method == "PATCH") {
    if (!known) return refuse(404, "上传不存在");
    return patchHead(context, request, *info, patch);
  }
  return reply(405, {{"Allow", "OPTIONS, HEAD, PATCH, DELETE"}}, "不支持的请求方法");
}

void tusFeed(TusPatch& patch, std::string_view data) {
  // After the first failure the rest of the body is ignored; tusFinish gives the reply.
  if (patch.tooLong || patch.takenOver || patch.failure) return;
  // Compares with the room left instead of adding sizes, which could overflow. With length 10 and
  // 3 bytes held, a piece of 8 is refused whole and none of it is written.
  if (data.size() > patch.length - patch.claim->size()) {
    patch.tooLong = true;
    return;
  }
  if (patch.chunk) hashData(*patch.chunk, data);
  // An error means the storage failed; a success holding false means that a later request took the
  // upload over.
  auto written = patch.claim->write(data);
  if (!written) {
    patch.failure = std::move(written).takeError();
  } else if (!written.value()) {
    patch.takenOver = true;
  }
}

TusReply tusFinish(const TusContext& context, TusPatch& patch) {
  ClaimedPartial& claim = *patch.claim;
  // Gives up the bytes of this body, so the client can send them again from the offset it started
  // at.
  auto discard = [&](TusReply refused) {
    claim.release(false);
    return refused;
  };
  // Comes first, because the upload now belongs to another request and the checks below no longer
  // matter.
  if (patch.takenOver || claim.takenOver()) {
    claim.release(true);
    return takenOver();
  }
  if (patch.tooLong) return discard(refuse(413, "文件过大"));
  if (patch.failure) return discard(failed(*patch.failure));
  if (patch.chunk && finishHash(*patch.chunk) != patch.checksum) {
    return discard(refuse(460, "校验和不符"));
  }
  // The digest of the whole file can be checked only once the last byte is in.
  if (claim.size() == patch.length && !patch.sha256.empty()) {
    // Finishes a copy, which leaves the claim's own hasher as it was.
    Hasher whole = copyHasher(claim.hash());
    if (finishHash(whole) != patch.sha256) return discard(refuse(460, "校验和不符"));
  }
  // The body ended before the upload did: keep it and tell the client where to go on.
  if (claim.size() < patch.length) {
    claim.release(true);
    // Shared storage may learn of a take-over only as it keeps the last bytes.
    if (claim.takenOver()) return takenOver();
    std::time_t expires = std::time(nullptr) + context.storage.partialLifetime();
    return reply(204, {{"Upload-Offset", std::to_string(claim.size())},
                       {"Upload-Expires", expiresText(expires)}});
  }
  return complete(context, claim, patch.length, 204);
}

}  // namespace ravlo::server
