// A reply of the service held in memory, and the response the HTTP server
// library queues for it.
#pragma once

#include <microhttpd.h>

#include <cstdint>
#include <string>

namespace ravlo::server {

inline constexpr char kJsonType[] = "application/json; charset=utf-8";
inline constexpr char kTextType[] = "text/plain; charset=utf-8";

// A reply held in memory; with retryLater it asks the client to send the
// request again after a while.
struct Reply {
  int status = 200;
  std::string body;
  const char* type = kJsonType;
  bool retryLater = false;
};

// A response made for the library to queue, with its status and the length
// of its body; the response is null when it could not be made.
struct Response {
  int status = 0;
  MHD_Response* response = nullptr;
  std::uint64_t length = 0;
};

// REPLY as a response, with the header field NAME: VALUE when both are
// given.
Response toResponse(const Reply& reply, const char* name = nullptr, const char* value = nullptr);

}  // namespace ravlo::server
