// The reference file service started for a test: on 127.0.0.1, on a free
// port, with its storage in ROOT and the other SETTINGS as given.
#pragma once

#include <memory>
#include <string>

#include "server/service.h"

namespace ravlo::server {

inline Result<std::unique_ptr<Service>> startLoopbackService(Settings settings,
                                                             const std::string& root) {
  settings.root = root;
  settings.host = "127.0.0.1";
  settings.port = 0;
  return startService(settings);
}

}  // namespace ravlo::server
