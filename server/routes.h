// The HTTP side of the service: the upload, listing and delete API under the
// base path, stored files under the files prefix, JSON replies and the
// access log.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "server/settings.h"

namespace ravlo::server {

// Installs the API and file routes of SETTINGS and the access log on SERVER.
// The settings are copied.
void installRoutes(httplib::Server& server, const Settings& settings);

// The Content-Type for serving the file NAME, chosen by its extension;
// "application/octet-stream" when unknown.
std::string contentTypeFor(std::string_view name);

}  // namespace ravlo::server
