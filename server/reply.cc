/*
 * Builds the HTTP library's response from a reply held in memory; the routes then queue and
 * release it.
 */
#include "server/reply.h"

#include "server/storage.h"

namespace ravlo::server {

Response toResponse(const Reply& reply, const char* name, const char* value) {
  // The library copies the body, so REPLY, often a temporary of the caller, may go before the
  // response is sent.
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return {reply.status, nullptr, 0};
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.type);
  if (reply.retryLater) MHD_add_response_header(response, "Retry-After", kRetryAfterSeconds);
  if (name != nullptr && value != nullptr) MHD_add_response_header(response, name, value);
  return {reply.status, response, reply.body.size()};
}

}  // namespace ravlo::server
