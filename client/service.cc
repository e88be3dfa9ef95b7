#include "client/service.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "base/format.h"
#include "client/http_settings.h"
#include "net/url.h"
#include "os/file.h"
#include "os/path.h"

namespace ravlo {

namespace {

// Every request goes to this path below the service's root.
constexpr char kServicePath[] = "/file-server";

// IP with "https://" in front unless it contains "://", every trailing "/"
// removed.
std::string serviceRoot(const std::string& ip) {
  std::string root = ip.find("://") != std::string::npos ? ip : "https://" + ip;
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

// 30 random bytes as 60 lowercase hex digits.
Result<std::string> newBoundary() {
  unsigned char bytes[30];
  if (auto ok = os::secureRandom(bytes, sizeof bytes); !ok) {
    return fail("生成分隔符失败", ok.error());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  for (unsigned char b : bytes) {
    boundary += kHex[b >> 4];
    boundary += kHex[b & 0xF];
  }
  return boundary;
}

// A backslash and a double quote get a backslash in front. A line break
// would end the part's head and let a file name add header lines of its
// own, so CR and LF are written as %0D and %0A.
std::string escapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') {
      out += "%0D";
      continue;
    }
    if (c == '\n') {
      out += "%0A";
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The upload's body: the part head, the file's content, the closing line.
// The file is read as the body is sent, so memory does not grow with its size.
struct MultipartBody {
  std::string head;
  std::string tail;
  os::File file;
  os::FileStamp opened;        // taken when the file was opened
  std::uint64_t pos = 0;       // bytes of the body handed out so far
  ItemMeter* meter = nullptr;  // counts the file's bytes read
  os::Sha256* hash = nullptr;  // hashes the file's bytes read, when verifying

  std::uint64_t length() const { return head.size() + opened.size + tail.size(); }
};

// Copies from TEXT, which starts at body offset START, into BUF.
std::size_t copyText(MultipartBody& b, std::string_view text, std::uint64_t start, char* buf,
                     std::size_t n) {
  const std::size_t from = static_cast<std::size_t>(b.pos - start);
  const std::size_t count = std::min(n, text.size() - from);
  std::memcpy(buf, text.data() + from, count);
  b.pos += count;
  return count;
}

Result<std::size_t> readBody(MultipartBody& b, char* buf, std::size_t n) {
  const std::uint64_t fileEnd = b.head.size() + b.opened.size;
  std::size_t done = 0;
  while (done < n && b.pos < b.length()) {
    if (b.pos < b.head.size()) {
      done += copyText(b, b.head, 0, buf + done, n - done);
    } else if (b.pos < fileEnd) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(n - done, fileEnd - b.pos));
      auto got = os::readAt(b.file, b.pos - b.head.size(), buf + done, want);
      if (!got) return fail("复制文件失败", got.error());
      if (*got == 0)
        return fail("复制文件失败", format("%s: file shrank while being sent", b.file.path));
      if (b.hash != nullptr) b.hash->update(buf + done, *got);
      b.pos += *got;
      done += *got;
      if (b.meter != nullptr) b.meter->add(*got);
    } else {
      if (b.pos == fileEnd) {
        // The declared length is about to be complete: a file that grew or
        // was written to meanwhile must not pass for sent whole. Failing
        // here, before the closing line, leaves the service an unfinished
        // form that it does not store.
        char extra;
        auto got = os::readAt(b.file, b.opened.size, &extra, 1);
        if (!got) return fail("复制文件失败", got.error());
        if (*got != 0)
          return fail("复制文件失败", format("%s: file grew while being sent", b.file.path));
        auto now = os::fileStamp(b.file);
        if (!now) return fail("复制文件失败", now.error());
        if (*now != b.opened)
          return fail("复制文件失败", format("%s: file changed while being sent", b.file.path));
      }
      done += copyText(b, b.tail, fileEnd, buf + done, n - done);
    }
  }
  return done;
}

}  // namespace

std::string serverURL(const std::string& ip) {
  return serviceRoot(ip) + kServicePath;
}

Service newService(Settings settings) {
  std::string root = serviceRoot(settings.ip);
  std::string url = root + kServicePath;
  net::ClientSettings clientSettings = httpClientSettings(HttpClientRole::kService, settings);
  // A "try later" reply that carries the service's own refusal is final.
  clientSettings.isRefusal = [](std::string_view body) {
    auto reply = decodeUploadResponse(body);
    return reply && reply->Code != 0;
  };
  net::Client client = net::newClient(clientSettings);
  Service service{std::move(settings), url, root, std::move(client)};
  service.publicRoot = publicRootFor(service, url);
  return service;
}

std::string publicRootFor(const Service& service, const std::string& answeredURL) {
  auto answered = net::parseURL(answeredURL);
  auto own = net::parseURL(service.url);
  if (!answered || !own) return service.publicRoot;  // such a URL never answers
  answered->userinfo.clear();
  answered->query.clear();
  answered->hasQuery = false;
  answered->hasFragment = false;
  answered->fragment.clear();
  std::string_view path = answered->path;
  if (!path.ends_with(kServicePath)) path = own->path;
  if (path.ends_with(kServicePath)) path.remove_suffix(std::strlen(kServicePath));
  answered->path = std::string(path);
  return net::toString(*answered);
}

Result<ServiceReply> doRequest(const Service& service, std::string_view method, const Query* query,
                               net::BodySource* body, std::string_view contentType,
                               std::size_t maxReply, const net::WaitAround& aroundWait,
                               const net::Headers& headers) {
  auto url = net::parseURL(service.url);
  if (!url) return fail("无效URL", url.error());
  if (query != nullptr) {
    url->query = net::encodeQuery(*query);
    url->hasQuery = !url->query.empty();
  }
  net::Headers all;
  if (!contentType.empty()) all.push_back({"Content-Type", std::string(contentType)});
  all.insert(all.end(), headers.begin(), headers.end());
  return doRequestAt(service, method, net::toString(*url), body, all, maxReply, aroundWait);
}

Result<ServiceReply> doRequestAt(const Service& service, std::string_view method,
                                 const std::string& url, net::BodySource* body,
                                 const net::Headers& headers, std::size_t maxReply,
                                 const net::WaitAround& aroundWait, const net::Client* client) {
  const bool tokenMethod = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return isLetterASCII(c) || isDigitASCII(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
  if (!tokenMethod) return fail("创建请求失败", format("invalid method %q", method));

  net::Request request;
  request.method = method;
  request.url = url;
  request.body = body;
  request.aroundWait = aroundWait;
  request.headers = headers;
  if (!service.settings.token.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + service.settings.token});
  }

  ServiceReply reply;
  reply.method = request.method;
  // A retried request's body starts afresh with each head.
  auto onHead = [&reply](const net::Reply& head) -> Status {
    reply.body.clear();
    reply.url = head.url;
    reply.status = head.status;
    reply.reason = head.reason;
    reply.headers.clear();
    for (const auto& h : head.headers) reply.headers.emplace_back(h.name, h.value);
    return Ok{};
  };
  auto onData = [&](std::string_view chunk) -> Status {
    if (reply.body.size() + chunk.size() > maxReply) return Error{"读取响应失败: 响应过大"};
    reply.body.append(chunk);
    return Ok{};
  };
  Status sent = net::send(client != nullptr ? *client : service.httpClient, std::move(request),
                          onHead, onData);
  if (!sent) return net::withFailurePrefix(std::move(sent).takeError(), "请求失败", "读取响应失败");
  return reply;
}

Outcome<StoredFiles> uploadFile(const Service& service, const std::string& imagePath,
                                ItemMeter* meter, const net::WaitAround& aroundWait,
                                UploadDetails* details) {
  auto boundary = newBoundary();
  if (!boundary) return requestFailure(std::move(boundary).takeError());
  auto file = os::openRead(imagePath);
  if (!file) return failureOf(FailureKind::kLocalFile, fail("打开文件失败", file.error()).text);
  auto stamp = os::fileStamp(*file);
  if (!stamp) return failureOf(FailureKind::kLocalFile, fail("打开文件失败", stamp.error()).text);

  // Both "/" and "\" separate path elements here, whatever the platform.
  const std::string name = os::baseName(imagePath, os::PathStyle::kWindows);
  MultipartBody body;
  body.head = format(
      "--%s\r\n"
      "Content-Disposition: form-data; name=\"files\"; filename=\"%s\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n",
      *boundary, escapeQuotes(name));
  body.tail = format("\r\n--%s--\r\n", *boundary);
  body.file = std::move(*file);
  body.opened = *stamp;
  body.meter = meter;
  if (meter != nullptr) meter->sized(stamp->size);
  // The file is hashed as it is read for sending, and again from its start
  // when the body is.
  std::optional<os::Sha256> hash;
  net::Headers headers;
  if (service.settings.verify) {
    hash.emplace();
    body.hash = &*hash;
    headers.push_back(kWantDigest);
  }

  net::BodySource source;
  source.length = body.length();
  source.read = [&body](char* buf, std::size_t n) { return readBody(body, buf, n); };
  source.rewind = [&body]() -> Status {
    body.pos = 0;
    if (body.hash != nullptr) body.hash->reset();
    return Ok{};
  };
  auto reply =
      doRequest(service, "POST", nullptr, &source, "multipart/form-data; boundary=" + *boundary,
                kMaxActionReply, aroundWait, headers);
  if (!reply) return requestFailure(std::move(reply).takeError());
  // Only a file read to its end has a digest to compare.
  if (details != nullptr && hash && body.pos == body.length()) {
    details->local = hash->finish();
    if (auto decoded = decodeUploadResponse(reply->body)) details->reported = decoded->Data.Sha256;
  }
  std::string root = publicRootFor(service, reply->url);
  return uploadOutcome(std::move(*reply), std::move(root));
}

Outcome<Ok> deleteFile(const Service& service, const std::string& filename,
                       const net::WaitAround& aroundWait) {
  const Query query{{"filename", {filename}}};
  auto reply = doRequest(service, "DELETE", &query, nullptr, "", kMaxActionReply, aroundWait);
  if (!reply) return requestFailure(std::move(reply).takeError());
  return deleteOutcome(std::move(*reply), filename);
}

Outcome<listResult> fetchFileList(const Service& service, std::int64_t page, std::int64_t pageSize,
                                  const net::WaitAround& aroundWait) {
  const Query query{{"page", {std::to_string(page)}}, {"page_size", {std::to_string(pageSize)}}};
  auto reply = doRequest(service, "GET", &query, nullptr, "", kMaxReply, aroundWait);
  if (!reply) return requestFailure(std::move(reply).takeError());
  return listOutcome(std::move(*reply), page, pageSize);
}

}  // namespace ravlo
