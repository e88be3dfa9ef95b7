#include "server/listener.h"

#include <sys/socket.h>

namespace ravlo::server {

void allowAddressReuse(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void raiseBacklog(int sock) {
  // Calling listen again on a listening socket only changes its backlog.
  listen(sock, SOMAXCONN);
}

}  // namespace ravlo::server
