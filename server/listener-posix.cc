/*
 * Opens the listening TCP socket on the first resolved address that works, and raises the
 * process's limit on open descriptors as far as wanted and allowed.
 */
#include "server/listener.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ravlo::server {

Result<Listener> openListener(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Error{gai_strerror(rc)};
  }
  // Reported if there is no address to try; otherwise the error of the last failed attempt
  // replaces it.
  int err = EADDRNOTAVAIL;
  Listener listener;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    int yes = 1;
    // Must be set before bind to let a restarted server take its port while old connections linger
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // getsockname reads back the actual port, which matters when port 0 let the system choose one.
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
      err = errno;
      close(fd);
      continue;
    }
    listener.fd = fd;
    listener.port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    break;
  }
  freeaddrinfo(found);
  if (listener.fd < 0) return Error{std::strerror(err)};
  return listener;
}

unsigned fileLimit(unsigned wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < wanted && limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    // A process may raise its soft limit only up to the hard one: wanting 4096 with a hard limit
    // of 2048 gives 2048.
    raised.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Never reports more than wanted, even under a higher limit, so the value also fits in unsigned.
  return static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, wanted));
}

}  // namespace ravlo::server
