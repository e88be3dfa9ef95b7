// The resumable upload route on the HTTP side: what it needs of the
// service, the request as it sees it, and its replies as responses.
#pragma once

#include <microhttpd.h>

#include <string_view>

#include "server/reply.h"
#include "server/routes.h"
#include "server/tus.h"

namespace ravlo::server {

TusContext tusContext(const Routes& routes);

// The route's view of the request of METHOD for the raw TARGET on
// connection C.
TusRequest tusRequest(const Routes& routes, MHD_Connection* c, std::string_view method,
                      std::string_view target);

// The response to the route's REPLY; a failure's text goes in the usual
// JSON reply.
Response tusResponse(const TusReply& reply);

}  // namespace ravlo::server
