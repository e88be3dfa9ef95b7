// The service's web page: the listing, uploads and deletions in a browser,
// through the service's own API. Its files (server/web/) are embedded in the
// program at build time; the page is served at the parent of the base path
// ("/" for "/file-server", "/api/" for "/api/file-server"), beside the API
// and the stored files.
#pragma once

#include <microhttpd.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/reply.h"
#include "server/settings.h"

namespace ravlo::server {

// A file of the page as built into the program, with the SHA-256 of its
// bytes in hexadecimal.
struct EmbeddedFile {
  std::string_view name;
  std::string_view body;
  std::string_view hash;
};

// The page's files; written at build time by cmake/embed-files.cmake.
std::span<const EmbeddedFile> embeddedWebFiles();

// The page as served, made once at start.
struct WebPage {
  struct File {
    std::string path;
    std::string body;
    std::string type;
    std::string etag;  // strong, with its quotes
  };
  std::string root;         // the page's path, ending in "/"; empty when off
  std::vector<File> files;  // the page at the root, the others beside it
};

// The page for SETTINGS: off with --no-web, and when the API holds "/".
WebPage webPage(const Settings& settings);

// Whether PATH (decoded) is the page's or one of its files: open to every
// visitor, since it holds no data.
bool isWebPath(const WebPage& page, std::string_view path);

// The response to queue for a request of METHOD for PATH (decoded) when it
// is the page's; none for other paths.
std::optional<Response> webReply(const WebPage& page, MHD_Connection* connection,
                                 std::string_view method, std::string_view path);

}  // namespace ravlo::server
