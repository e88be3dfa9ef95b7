/*
 * Builds the embedded page from the settings and answers GET and HEAD requests for it out of
 * memory. webPage fixes the root, fills in the placeholders and makes each entity tag; isWebPath
 * and webReply then only look paths up in the result. Response bodies point straight into the
 * WebPage's strings, so it must stay alive and unchanged until the responses queued from it are
 * done.
 */
#include "server/web.h"

#include "server/names.h"
#include "server/request.h"

namespace ravlo::server {
namespace {

// Only the service itself: no inline script or style, no other host, and
// no framing.
constexpr char kPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// Endings match in lower case only. Any other name gets the generic binary type, which browsers
// refuse as a script or style under the nosniff header, so a new kind of file needs its own line
// here.
std::string typeOf(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that itself holds FROM isn't expanded
  // again. FROM must not be empty, or the loop never ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The page's own path without its final "/": "" for the root.
std::string_view parentPath(const WebPage& page) {
  return std::string_view(page.root).substr(0, page.root.size() - 1);
}

const WebPage::File* findFile(const WebPage& page, std::string_view path) {
  // With root "/api/", "/api/app.js" leaves "app.js" and "/api/" leaves "", the path webPage gives
  // to index.html.
  if (page.root.empty() || !path.starts_with(page.root)) return nullptr;
  std::string_view rest = path.substr(page.root.size());
  for (const auto& file : page.files) {
    if (file.path == rest) return &file;
  }
  return nullptr;
}

}  // namespace

WebPage webPage(const Settings& settings) {
  WebPage page;
  if (!settings.web || settings.base.empty()) return page;
  // "/api/file-server" splits into the root "/api/" and the API name "file-server".
  size_t slash = settings.base.rfind('/');
  page.root = settings.base.substr(0, slash + 1);
  std::string api = escapePathElement(std::string_view(settings.base).substr(slash + 1));
  std::string_view access = settings.privateFiles ? "1" : "0";
  for (const EmbeddedFile& embedded : embeddedWebFiles()) {
    WebPage::File file{std::string(embedded.name), std::string(embedded.body),
                       typeOf(embedded.name), "\"" + std::string(embedded.hash.substr(0, 32))};
    if (file.path == "index.html") {
      // The page names the API and whether files need the token; its tag
      // says so too.
      replaceAll(file.body, "{{api}}", api);
      replaceAll(file.body, "{{private-files}}", access);
      file.path.clear();
      // The hash covers the embedded bytes, before the replacements. Without this suffix a browser
      // would keep its old page after the base or the access setting changed.
      file.etag += "-" + api + "-" + std::string(access);
    }
    file.etag += "\"";
    page.files.push_back(std::move(file));
  }
  return page;
}

bool isWebPath(const WebPage& page, std::string_view path) {
  // For root "/api/" this also accepts "/api". For root "/" the parent is "", which is not a path
  // of the page.
  return findFile(page, path) != nullptr ||
         (!page.root.empty() && path == parentPath(page) && !path.empty());
}

std::optional<Response> webReply(const WebPage& page, MHD_Connection* c, std::string_view method,
                                 std::string_view path) {
  if (!isWebPath(page, path)) return std::nullopt;
  if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD) {
    return toResponse({405, "method not allowed\n", kTextType}, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  const WebPage::File* file = findFile(page, path);
  if (file == nullptr) {
    // The page's folder without its "/": relative addresses need the slash.
    std::string_view parent = parentPath(page);
    // A relative address: "/api" is sent to "api/", which resolves to "/api/".
    std::string location = escapePathElement(parent.substr(parent.rfind('/') + 1)) + "/";
    return toResponse({308, "moved permanently\n", kTextType}, MHD_HTTP_HEADER_LOCATION,
                      location.c_str());
  }
  const char* ifNoneMatch =
      MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
  Conditions conditions;
  if (ifNoneMatch != nullptr) conditions.ifNoneMatch = ifNoneMatch;
  bool current = notModified(conditions, Validators{file->etag, 0});
  // MHD_RESPMEM_PERSISTENT makes libmicrohttpd use the buffer in place, neither copying nor
  // freeing it.
  MHD_Response* response =
      current
          ? MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT)
          : MHD_create_response_from_buffer(file->body.size(), const_cast<char*>(file->body.data()),
                                            MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return Response{500, nullptr, 0};
  MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, file->etag.c_str());
  // Browsers may store the file but must ask again before each use, which the tag turns into a
  // cheap 304.
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  if (current) return Response{304, response, 0};
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, file->type.c_str());
  MHD_add_response_header(response, "Content-Security-Policy", kPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  return Response{200, response, file->body.size()};
}

}  // namespace ravlo::server
