// The file service's client: the service value, one exchange, and the
// upload, delete and listing requests with their decoded replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "client/outcome.h"
#include "client/progress.h"
#include "client/reply.h"
#include "client/settings.h"
#include "net/client.h"
#include "net/query.h"
#include "os/sha256.h"

namespace ravlo {

// The service's base URL for IP, the service address as configured (a host,
// a host and port, or a full base address with scheme and path): IP, with
// "https://" in front unless it contains "://", every trailing "/" removed,
// then "/file-server".
std::string serverURL(const std::string& ip);

// The file service as one run uses it, made once at start with the run's
// settings and shared by every thread of the run; the client is safe for
// concurrent use.
struct Service {
  Settings settings;  // read once at start; the handlers take theirs from here
  std::string url;    // serverURL(ip): where every request goes
  // url less "/file-server" and any user name and password: the root of the
  // public file addresses when the service answers at url
  std::string publicRoot;
  net::Client httpClient;  // made with the settings of HttpClientRole::kService
};

// The service at the address SETTINGS.ip, with a client of its own made
// with SETTINGS.
Service newService(Settings settings);

// Query keys with their values.
using Query = net::QueryValues;

// The largest reply body read: a listing page may be big, while the reply to
// an upload or a deletion is a few short texts.
inline constexpr std::size_t kMaxReply = 64 << 20;
inline constexpr std::size_t kMaxActionReply = 1 << 20;

// One exchange with SERVICE at its URL: METHOD, with QUERY (when given)
// as the URL's query, BODY (when given) sent with its exact length, and
// CONTENT_TYPE (when not empty) as the Content-Type. Returns the reply as it
// arrived, whatever its status, for the rules of outcome.h. Errors:
// "无效URL: %s", "创建请求失败: %s", "请求失败: %s", "读取响应失败: %s"
// (also "读取响应失败: 响应过大" for a reply over MAX_REPLY bytes), or the
// body source's own text. AROUND_WAIT, when given, runs each wait before a
// retry.
Result<ServiceReply> doRequest(const Service& service, std::string_view method, const Query* query,
                               net::BodySource* body, std::string_view contentType,
                               std::size_t maxReply = kMaxReply,
                               const net::WaitAround& aroundWait = nullptr,
                               const net::Headers& headers = {});

// One exchange as doRequest's, at URL (an address of the service's own),
// with HEADERS besides the token, through CLIENT (the service's when null).
Result<ServiceReply> doRequestAt(const Service& service, std::string_view method,
                                 const std::string& url, net::BodySource* body,
                                 const net::Headers& headers, std::size_t maxReply,
                                 const net::WaitAround& aroundWait,
                                 const net::Client* client = nullptr);

// The root of the public addresses of files stored by the service that
// answered at ANSWERED_URL: its scheme, host and port, with the path before
// "/file-server" (or SERVICE's own path when the URL's path does not end
// so), never a user name or password.
std::string publicRootFor(const Service& service, const std::string& answeredURL);

// Uploads the file at IMAGE_PATH as a one-part multipart form (field
// "files"); succeeds with the stored files as uploadOutcome() judges the
// reply, their root after publicRootFor(). The file is streamed, not held in
// memory. Failures also: "生成分隔符失败: %s", "打开文件失败: %s",
// "复制文件失败: %s" (also when the file changes while being sent), and
// those of doRequest (with replies up to 1 MiB). METER, when given, learns the file's size and
// counts its bytes as they are read for sending. DETAILS, when given, gets
// the digests, the file's hashed as it is sent when the settings verify.
// What an upload learned besides the stored files.
struct UploadDetails {
  // The SHA-256 of the file as sent; none when the run does not verify.
  std::optional<os::Sha256Digest> local;
  // The stored files' SHA-256 as 64 hex digits, by their entry, as the
  // reply reported them.
  std::vector<std::pair<std::string, std::string>> reported;
  // Bytes an earlier run had sent, when this one continued its upload.
  std::optional<std::uint64_t> resumed;
};

// The header that asks the service for the stored file's digest.
inline const net::Header kWantDigest{"Want-Repr-Digest", "sha-256=9"};

Outcome<StoredFiles> uploadFile(const Service& service, const std::string& imagePath,
                                ItemMeter* meter = nullptr,
                                const net::WaitAround& aroundWait = nullptr,
                                UploadDetails* details = nullptr);

// Asks the service to delete the remote file FILENAME, judged by
// deleteOutcome(). Failures also: those of doRequest (with replies up to
// 1 MiB).
Outcome<Ok> deleteFile(const Service& service, const std::string& filename,
                       const net::WaitAround& aroundWait = nullptr);

// One page of the remote listing, judged by listOutcome(). Failures also:
// those of doRequest. AROUND_WAIT, when given, runs each wait before a retry.
Outcome<listResult> fetchFileList(const Service& service, std::int64_t page, std::int64_t pageSize,
                                  const net::WaitAround& aroundWait = nullptr);

}  // namespace ravlo
