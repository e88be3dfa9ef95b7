#include "server/service.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "server/listener.h"
#include "server/routes.h"
#include "server/store.h"

namespace ravlo::server {
namespace {

// Worker threads: each keep-alive connection holds one while it is open.
unsigned workerCount() {
  return std::max(16u, 2 * std::thread::hardware_concurrency());
}

// Seconds a connection may stay silent while a request or reply is under way.
constexpr time_t kIoTimeoutSeconds = 60;

std::string hostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

Result<Service> openService(const Settings& settings) {
  Service service;
  bool tls = !settings.certFile.empty();
  if (tls) {
    service.http =
        std::make_unique<httplib::SSLServer>(settings.certFile.c_str(), settings.keyFile.c_str());
  } else {
    service.http = std::make_unique<httplib::Server>();
  }
  if (!service.http->is_valid()) {
    return fail("cannot load TLS certificate or key", settings.certFile + ", " + settings.keyFile);
  }
  httplib::Server& http = *service.http;
  unsigned workers = workerCount();
  http.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  // The socket is remembered to raise its backlog after binding: the server
  // listens with a queue of only a few connections.
  auto listener = std::make_shared<socket_t>(-1);
  http.set_socket_options([listener](socket_t sock) {
    *listener = sock;
    allowAddressReuse(sock);
  });
  http.set_read_timeout(kIoTimeoutSeconds);
  http.set_write_timeout(kIoTimeoutSeconds);
  // Replies go out at once instead of waiting for the client's delayed
  // acknowledgement, and a client's connection serves a whole batch.
  http.set_tcp_nodelay(true);
  http.set_keep_alive_max_count(1 << 20);
  installRoutes(http, settings);

  std::string address = hostForUrl(settings.host) + ":" + std::to_string(settings.port);
  errno = 0;
  int port = settings.port;
  if (port == 0) {
    port = http.bind_to_any_port(settings.host);
  } else if (!http.bind_to_port(settings.host, port)) {
    port = -1;
  }
  if (port < 0) {
    int err = errno;
    return fail("cannot listen on " + address,
                err != 0 ? std::strerror(err) : "address not available");
  }
  raiseBacklog(*listener);
  // Only once the port is ours: a second server started by mistake on the
  // same root must not remove the running one's temporaries.
  if (Status st = openStore(Store{settings.root}); !st) {
    return fail("cannot prepare storage", st.error());
  }
  service.url =
      (tls ? "https://" : "http://") + hostForUrl(settings.host) + ":" + std::to_string(port);
  return service;
}

}  // namespace ravlo::server
