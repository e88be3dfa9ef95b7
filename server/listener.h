// Settings of the service's listening socket.
#pragma once

namespace ravlo::server {

// Lets a restarted server bind a port whose old connections linger, while a
// port held by a running server stays refused (no port sharing).
void allowAddressReuse(int sock);

// Raises the queue of connections waiting to be accepted, so that a burst of
// clients is not turned away; call once the socket listens.
void raiseBacklog(int sock);

}  // namespace ravlo::server
