// A running file service: the HTTP(S) server bound to its address, serving the
// storage root of its settings.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "base/result.h"
#include "server/settings.h"

namespace ravlo::server {

struct Service {
  std::unique_ptr<httplib::Server> http;  // an SSLServer when TLS is set
  std::string url;                        // the bound address, e.g. "http://127.0.0.1:43125"
};

// Builds the server, binds its address and prepares the storage root; a bound
// port stays taken until the service ends. Serve with http->listen_after_bind()
// and end with http->stop().
Result<Service> openService(const Settings& settings);

}  // namespace ravlo::server
