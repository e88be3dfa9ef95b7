// A request's head as the HTTP server library holds it: its fields by
// name, and the checks it passes before the request is handled.
#pragma once

#include <microhttpd.h>

#include <optional>
#include <string>
#include <string_view>

namespace ravlo::server {

// The value of the header field NAME of the request on connection C; none
// when the request has no such field.
std::optional<std::string_view> headerField(MHD_Connection* c, const char* name);

// The same, empty when the field is missing.
std::string header(MHD_Connection* c, const char* name);

// Whether the head of the request of METHOD for the raw TARGET on
// connection C (its line and header fields, as sent) is past the service's
// limits. The connection's buffer is larger than these so that a body is
// read in large pieces.
bool headTooLarge(MHD_Connection* c, std::string_view method, std::string_view target);

// Whether the request's body framing is one a proxy or the server could
// read differently: Content-Length fields that differ, a Transfer-Encoding
// other than chunked alone, or both framings at once.
bool ambiguousFraming(MHD_Connection* c);

}  // namespace ravlo::server
