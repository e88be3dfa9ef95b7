// A stored file served over HTTP: conditional requests, a single byte
// range, its type by its extension and its digest; the body is sent from
// the file's descriptor, or read piece by piece.
#pragma once

#include <microhttpd.h>

#include <string_view>

#include "server/reply.h"
#include "server/storage.h"

namespace ravlo::server {

// The response to a GET or HEAD, on connection C, of the stored file NAME
// of STORAGE, or of the byte range the request asks for; anything that is
// not a stored file is 404, whatever the reason.
Response fileReply(MHD_Connection* c, Storage& storage, std::string_view name);

}  // namespace ravlo::server
