// The file service's client: its base URL, one exchange, and the upload and
// delete requests.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "client/progress.h"
#include "client/reply.h"
#include "net/client.h"
#include "net/query.h"

namespace ravlo {

// The service address as configured: a host, a host and port, or a full
// base address with scheme and path. Written once at start.
extern std::string ip;

// The service's base URL: ip, with "https://" in front unless it contains
// "://", every trailing "/" removed, then "/file-server".
std::string serverURL();

// Query keys with their values.
using Query = net::QueryValues;

// The one client of the file service, shared by every thread of the run:
// HTTP/1.1 only, no proxy, one idle connection kept for reuse per batch
// worker.
net::Client& httpClient();

// One exchange with the service at serverURL(): METHOD, with QUERY (when
// given) as the URL's query, BODY (when given) sent with its exact length,
// and CONTENT_TYPE (when not empty) as the Content-Type. Returns the whole
// reply body whatever the status code. Errors: "无效URL: %s", "创建请求失败: %s",
// "请求失败: %s", "读取响应失败: %s" (also for a reply over 64 MiB), or the
// body source's own text.
Result<std::string> doRequest(std::string_view method, const Query* query, net::BodySource* body,
                              std::string_view contentType);

// Uploads the file at IMAGE_PATH as a one-part multipart form (field
// "files") and returns the service's reply body. The file is streamed, not
// held in memory. Errors: "生成分隔符失败: %s", "打开文件失败: %s",
// "复制文件失败: %s" (also when the file changes size while being sent), and
// those of doRequest. METER, when given, learns the file's size and counts
// its bytes as they are read for sending.
Result<std::string> uploadFile(const std::string& imagePath, ItemMeter* meter = nullptr);

// Asks the service to delete the remote file FILENAME; returns the reply body.
Result<std::string> deleteFile(const std::string& filename);

// One page of the remote listing. A reply's page or page size below 1 is
// replaced by the requested one. Errors: those of doRequest,
// "解析响应失败: %s" with the raw body, or the reply's message when its code
// is not 0.
Result<listResult> fetchFileList(std::int64_t page, std::int64_t pageSize);

}  // namespace ravlo
