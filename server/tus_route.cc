/*
 * Translates between the HTTP library and the upload route: it builds the route's context and
 * request from the service and the connection, and turns the route's reply into a response.
 */
#include "server/tus_route.h"

#include <optional>
#include <string>

#include "server/api_reply.h"
#include "server/request.h"
#include "server/request_head.h"

namespace ravlo::server {

TusContext tusContext(const Routes& routes) {
  return {*routes.storage, routes.settings.maxSize, routes.access != nullptr};
}

TusRequest tusRequest(const Routes& routes, MHD_Connection* c, std::string_view method,
                      std::string_view target) {
  std::string path = targetPath(target);
  // sizeof counts the closing NUL, hence the -1. With base "/file-server" the path
  // "/file-server/uploads/ab" is cut at 12 + 8, leaving "/ab". The path must have passed
  // isTusPath: substr throws on a shorter one.
  return {std::string(method), path.substr(routes.settings.base.size() + sizeof "/uploads" - 1),
          [c](const char* name) -> std::optional<std::string> {
            auto value = headerField(c, name);
            if (!value) return std::nullopt;
            return std::string(*value);
          }};
}

Response tusResponse(const TusReply& tus) {
  Reply reply{tus.status, "", kJsonType};
  if (!tus.message.empty()) reply = errorReply(tus.status, tus.message);
  // The body is copied because reply is gone when this function returns.
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return {tus.status, nullptr, 0};
  if (!reply.body.empty())
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kJsonType);
  for (const auto& [name, value] : tus.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  return {tus.status, response, reply.body.size()};
}

}  // namespace ravlo::server
