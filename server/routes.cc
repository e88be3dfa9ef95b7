#include "server/routes.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "server/access_log.h"
#include "server/api_reply.h"
#include "server/file_reply.h"
#include "server/form_upload.h"
#include "server/listing.h"
#include "server/multipart.h"
#include "server/names.h"
#include "server/reply.h"
#include "server/request.h"
#include "server/request_head.h"
#include "server/storage_reply.h"
#include "server/tus.h"
#include "server/tus_route.h"

namespace ravlo::server {
namespace {

// One request from its start to its end.
struct Exchange {
  std::string target;  // as sent
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::string method;
  bool handled = false;  // the head reached the handler
  int status = 0;        // of the reply queued, 0 before
  std::uint64_t bytes = 0;
  std::unique_ptr<FormUpload> upload;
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
    if (auto later = unavailableReply(files.failure())) return *later;
    return errorReply(500, "读取文件列表失败");
  }
  return listingReply(*files, page, pageSize);
}

// Queues RESPONSE (taking it); the exchange keeps its status and length for
// the log.
MHD_Result queue(MHD_Connection* c, Exchange& ex, const Response& response) {
  if (response.response == nullptr) return MHD_NO;
  ex.status = response.status;
  ex.bytes = response.length;
  MHD_Result queued =
      MHD_queue_response(c, static_cast<unsigned>(response.status), response.response);
  MHD_destroy_response(response.response);
  return queued;
}

// Queues REPLY, with the header field NAME: VALUE when NAME is given.
MHD_Result send(MHD_Connection* c, Exchange& ex, const Reply& reply, const char* name = nullptr,
                const char* value = nullptr) {
  return queue(c, ex, toResponse(reply, name, value));
}

MHD_Result sendText(MHD_Connection* c, Exchange& ex, int status, std::string_view text,
                    const char* allow = nullptr) {
  return send(c, ex, Reply{status, std::string(text), kTextType}, MHD_HTTP_HEADER_ALLOW, allow);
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
  if (headTooLarge(c, ex.method, ex.target)) {
    return sendText(c, ex, 431, "request header fields too large\n");
  }
  if (ambiguousFraming(c)) {
    return send(c, ex, api ? refusalReply(kBadRequest) : Reply{400, "bad request\n", kTextType});
  }
  if (isWebPath(routes.web, path)) return MHD_YES;
  if (auto refused = refuseUnadmitted(routes, c, ex, api)) return *refused;
  if (tus && ex.method == "PATCH") {
    auto refused =
        tusBegin(tusContext(routes), tusRequest(routes, c, ex.method, ex.target), ex.patch);
    return refused ? queue(c, ex, tusResponse(*refused)) : MHD_YES;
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
      formTooLarge(declared, routes.settings.maxSize)) {
    return send(c, ex, refusalReply(kTooLarge));
  }
  std::string type = header(c, MHD_HTTP_HEADER_CONTENT_TYPE);
  std::string boundary = multipartBoundary(type);
  if (boundary.empty()) {
    bool form = equalFoldASCII(type.substr(0, type.find(';')), "multipart/form-data");
    return send(c, ex, refusalReply(form ? kBadForm : kNoFiles));
  }
  ex.upload = std::make_unique<FormUpload>(*routes.storage, routes.settings.maxSize, boundary);
  return MHD_YES;
}

// The last call for a request that is not an upload: its answer.
MHD_Result answer(const Routes& routes, MHD_Connection* c, Exchange& ex) {
  const std::string& method = ex.method;
  bool get = method == MHD_HTTP_METHOD_GET || method == MHD_HTTP_METHOD_HEAD;
  std::string path = targetPath(ex.target);
  if (auto page = webReply(routes.web, c, method, path)) return queue(c, ex, *page);
  if (isTusPath(path, routes.settings.base)) {
    std::optional<TusPatch> none;
    TusRequest request = tusRequest(routes, c, ex.method, ex.target);
    return queue(c, ex, tusResponse(*tusBegin(tusContext(routes), request, none)));
  }
  if (!isApi(routes, path)) {
    if (!path.starts_with(routes.filesPrefix)) return sendText(c, ex, 404, "not found\n");
    if (!get) return sendText(c, ex, 405, "method not allowed\n", "GET, HEAD");
    std::string_view name = std::string_view(path).substr(routes.filesPrefix.size());
    return queue(c, ex, fileReply(c, *routes.storage, name));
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
    return queue(c, ex, tusResponse(reply));
  }
  FormUpload* up = ex.upload.get();
  if (up == nullptr) {
    if (*dataSize == 0) return answer(routes, c, ex);
    *dataSize = 0;  // a body that no route reads
    return MHD_YES;
  }
  if (*dataSize > 0) {
    // A chunked body can only be cut off: the library cannot reply before
    // the whole body was read.
    if (!up->feed({data, *dataSize})) return MHD_NO;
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
