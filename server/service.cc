/*
 * Turns settings into a serving HTTP or HTTPS daemon and takes it down again. Starting runs in one
 * line: certificate and tokens are read, the port is bound, the storage is opened, the shared
 * Routes are filled in, and libmicrohttpd gets the socket with the callbacks that its own threads
 * will call. Those callbacks hold plain pointers into the Service, so the object has to stay at
 * one heap address until the daemon has stopped. The two reload calls work on a service that is
 * already running.
 */
#include "server/service.h"

#include <microhttpd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "server/listener.h"

namespace ravlo::server {
namespace {

// Memory for one connection's request head and read buffer: a body is read
// in pieces of half of it. The request head has its own, smaller limit
// (see the routes).
constexpr size_t kConnectionMemory = 256 * 1024;

// Descriptors kept aside from connections for the process itself.
constexpr unsigned kSpareFiles = 64;

// Threads that serve connections, each with its own event loop. More than
// the cores, so that a thread held by a slow disk write leaves others.
unsigned threadCount() {
  // hardware_concurrency may return 0 when it cannot tell, and the floor of 8 covers that: 4 cores
  // give 8 threads, 16 cores give 32.
  return std::max(8u, 2 * std::thread::hardware_concurrency());
}

// An IPv6 address has colons of its own, so it goes in brackets to keep the port apart: ::1
// becomes [::1].
std::string hostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

Status readText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  // Inserting a stream buffer that yields no characters sets the fail bit, so an empty file is an
  // error here as well.
  if (!(in && buf << in.rdbuf())) return fail(path, std::strerror(errno));
  text = buf.str();
  return Ok{};
}

void notifyConnection(void* cls, MHD_Connection* connection, void**,
                      MHD_ConnectionNotificationCode code) {
  auto& deadlines = *static_cast<HeadDeadlines*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) watchConnection(deadlines, connection, info->connect_fd);
  } else {
    forgetConnection(deadlines, connection);
  }
}

}  // namespace

Service::~Service() {
  // Stopping first ends the library's threads, after which no callback can reach the storage or
  // the deadlines. The daemon is null when startService gave up early.
  if (daemon != nullptr) MHD_stop_daemon(daemon);
  storage.reset();
  stopDeadlines(deadlines);
}

Result<std::unique_ptr<Service>> startService(const Settings& settings) {
  auto service = std::make_unique<Service>();
  bool tls = !settings.certFile.empty();
  if (tls) {
    Status st = readText(settings.certFile, service->certificate);
    if (st) st = readText(settings.keyFile, service->key);
    if (!st) return fail("cannot load TLS certificate or key", st.error());
  }
  if (!settings.tokenFile.empty()) {
    service->access.path = settings.tokenFile;
    if (Status loaded = loadTokens(service->access); !loaded) return std::move(loaded).takeError();
    if (readableByOthers(settings.tokenFile)) {
      std::fprintf(stderr, "warning: token file %s is readable by other users\n",
                   settings.tokenFile.c_str());
    }
  }
  std::string address = hostForUrl(settings.host) + ":" + std::to_string(settings.port);
  auto listener = openListener(settings.host, settings.port);
  if (!listener) return fail("cannot listen on " + address, listener.error());
  // Only once the port is ours.
  auto storage = openStorage(settings);
  if (!storage) {
    // The socket belongs to nobody but this function until the daemon runs, so each failure from
    // here on closes it.
    close(listener->fd);
    return fail("cannot prepare storage", storage.error());
  }
  service->storage = std::move(storage).value();

  service->routes = Routes{settings,
                           service->storage.get(),
                           filesPrefix(settings),
                           &service->deadlines,
                           settings.tokenFile.empty() ? nullptr : &service->access,
                           webPage(settings)};
  // Running before the daemon, since the first connection already reports to it.
  startDeadlines(service->deadlines, std::chrono::seconds(settings.headTimeout));
  // Two descriptors a connection: its socket and an upload's file.
  unsigned files = fileLimit(2 * settings.maxConnections + kSpareFiles);
  // With 1000 connections 2064 descriptors are asked for; if 1024 are granted, (1024 - 64) / 2 =
  // 480 connections remain. At 128 or fewer the count is fixed at 32.
  unsigned connections = files > 2 * kSpareFiles ? (files - kSpareFiles) / 2 : kSpareFiles / 2;
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_LISTEN_SOCKET, listener->fd, nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, threadCount(), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, connections, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, settings.idleTimeout, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&beginExchange), &service->routes},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&endExchange), &service->routes},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&notifyConnection),
       &service->deadlines},
  };
  if (tls) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, service->certificate.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, service->key.data()});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TURBO | (tls ? MHD_USE_TLS : 0);
  service->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &handleExchange, &service->routes,
                                     MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (service->daemon == nullptr) {
    close(listener->fd);
    if (tls) {
      return fail("cannot load TLS certificate or key",
                  settings.certFile + ", " + settings.keyFile);
    }
    return fail("cannot start serving on " + address, "the HTTP server library failed");
  }
  // The listener's port, not the one in the settings: port 0 lets the system pick one.
  service->url = (tls ? "https://" : "http://") + hostForUrl(settings.host) + ":" +
                 std::to_string(listener->port);
  return service;
}

Status reloadTokens(Service& service) {
  if (service.access.path.empty()) return Ok{};
  return loadTokens(service.access);
}

Status reloadCredentials(Service& service) {
  return service.storage->reloadCredentials();
}

}  // namespace ravlo::server
