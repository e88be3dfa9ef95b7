// The HTTP side of the service: the upload, listing and delete API under the
// base path, stored files under the files prefix, JSON replies and the
// access log, as callbacks of the HTTP server library.
#pragma once

#include <microhttpd.h>

#include <string>

#include "server/deadlines.h"
#include "server/settings.h"
#include "server/storage.h"
#include "server/tokens.h"
#include "server/web.h"

namespace ravlo::server {

// What the callbacks share: the settings, the storage (stored files and
// unfinished resumable uploads), the deadlines of request heads (told when a
// head arrived and when a reply is done), the access tokens and the web page.
struct Routes {
  Settings settings;
  Storage* storage = nullptr;
  std::string filesPrefix;
  HeadDeadlines* deadlines = nullptr;
  AccessTokens* access = nullptr;  // null when no token is needed
  WebPage web;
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
