// The service's listening socket.
#pragma once

#include <string>

#include "base/result.h"

namespace ravlo::server {

struct Listener {
  int fd = -1;
  int port = 0;  // the bound port, also when 0 was asked for
};

// A non-blocking TCP socket bound to HOST (an address or a name) and PORT
// (0 picks a free one), listening with a long queue. A restarted service can
// bind a port whose old connections linger, while a port held by a running
// one stays refused.
Result<Listener> openListener(const std::string& host, int port);

// Raises the soft limit of open files toward WANTED when it is lower (never
// past the hard limit) and returns the limit in effect. A limit that is
// high enough is left alone, so no call is made that a sandbox may forbid.
unsigned fileLimit(unsigned wanted);

}  // namespace ravlo::server
