// The HTTP side of the service: the upload, listing and delete API under the
// base path, stored files under the files prefix, JSON replies and the
// access log, as callbacks of the HTTP server library.
#pragma once

#include <microhttpd.h>

#include <string>

#include "server/deadlines.h"
#include "server/digests.h"
#include "server/partials.h"
#include "server/settings.h"
#include "server/store.h"
#include "server/tokens.h"
#include "server/web.h"

namespace ravlo::server {

// What the callbacks share: the settings, the storage, the deadlines of
// request heads (told when a head arrived and when a reply is done), the
// access tokens, the web page, the thread that fills in missing digests and
// the unfinished resumable uploads.
struct Routes {
  Settings settings;
  Store store;
  std::string filesPrefix;
  HeadDeadlines* deadlines = nullptr;
  AccessTokens* access = nullptr;  // null when no token is needed
  WebPage web;
  DigestFiller* filler = nullptr;  // null without an index
  Partials* partials = nullptr;
};

// The library's callbacks, each with a Routes as its closure: the start of a
// request (its raw target), its handling, and its end.
void* beginExchange(void* routes, const char* target, MHD_Connection* connection);
MHD_Result handleExchange(void* routes, MHD_Connection* connection, const char* url,
                          const char* method, const char* version, const char* data,
                          size_t* dataSize, void** exchange);
void endExchange(void* routes, MHD_Connection* connection, void** exchange,
                 MHD_RequestTerminationCode code);

}  // namespace ravlo::server
