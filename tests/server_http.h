// HTTP clients for the service's tests: ordinary exchanges through the
// project's transport, and raw connections that send bytes exactly as given.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "net/transport.h"

namespace ravlo::server {

struct HttpReply {
  int status = -1;  // -1: the exchange failed
  net::Headers headers;
  std::string body;
  std::string error;

  std::string header(std::string_view name) const {
    return std::string(net::headerValue(headers, name));
  }
};

// The PEM file of certificates the test exchanges trust beside the system's
// roots; empty: none. Set it between exchanges, never during them.
inline std::string& trustedCertFile() {
  static std::string file;
  return file;
}

// The transport of the test exchanges, one for each trusted certificate file.
inline net::Transport& testTransport() {
  static std::mutex mu;
  static std::map<std::string, net::TransportPtr> transports;
  std::lock_guard lock(mu);
  net::TransportPtr& transport = transports[trustedCertFile()];
  if (!transport) {
    net::TransportSettings s;
    s.http1Only = true;
    s.gzip = false;
    s.maxIdle = 32;
    s.extraCertFile = trustedCertFile();
    transport = net::newTransport(s);
  }
  return *transport;
}

// One exchange; BODY (may be null) goes out with its exact length.
inline HttpReply httpRequest(const std::string& method, const std::string& url,
                             net::BodySource* body = nullptr, net::Headers headers = {}) {
  net::Request req{method, url, std::move(headers), body, "", {}};
  HttpReply reply;
  int status = -1;
  net::Headers got;
  auto outcome = net::exchange(
      testTransport(), req,
      [&](const net::Reply& r) -> Status {
        status = r.status;
        got = r.headers;
        return Ok{};
      },
      [&](std::string_view chunk) -> Status {
        reply.body.append(chunk);
        return Ok{};
      });
  if (!outcome.ok()) {
    reply.error = outcome.error();
    return reply;
  }
  reply.status = status;
  reply.headers = std::move(got);
  return reply;
}

// A body source over TEXT that calls PAUSE once, when the first AT bytes
// are out.
inline net::BodySource pausingBody(const std::string& text, size_t at,
                                   std::function<void()> pause) {
  auto offset = std::make_shared<size_t>(0);
  return {text.size(),
          [&text, offset, at, pause](char* buf, size_t n) -> Result<size_t> {
            if (*offset == at) pause();
            n = std::min(n, (*offset < at ? at : text.size()) - *offset);
            std::copy_n(text.data() + *offset, n, buf);
            *offset += n;
            return n;
          },
          [offset]() -> Status {
            *offset = 0;
            return Ok{};
          }};
}

inline HttpReply httpPost(const std::string& url, const std::string& body,
                          const std::string& contentType) {
  net::BodySource source = pausingBody(body, body.size(), [] {});
  return httpRequest("POST", url, &source, {{"Content-Type", contentType}});
}

// A raw TCP connection to 127.0.0.1:PORT, or -1.
inline int connectRaw(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

// Waits up to a minute, looking every 10 ms, for DONE to hold; whether it
// did. A test fails on a hang instead of waiting forever.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The length of the first complete reply at the start of DATA (a head, and
// as many body bytes as its Content-Length says unless BODYLESS), or 0 when
// it is not complete yet.
inline size_t replyLength(std::string_view data, bool bodyless) {
  size_t end = data.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  std::string_view head = data.substr(0, end + 2);
  size_t body = 0;
  if (size_t at = head.find("\r\nContent-Length: "); at != std::string_view::npos && !bodyless) {
    body = std::stoul(std::string(head.substr(at + 18, head.find("\r\n", at + 2) - at - 18)));
  }
  return data.size() >= end + 4 + body ? end + 4 + body : 0;
}

// What FD receives until COUNT whole replies came or the peer closed; a
// minute without a byte ends the wait, so a test fails on a hang instead
// of waiting forever.
inline std::string receiveReplies(int fd, size_t count = 1, bool bodyless = false) {
  std::string out;
  size_t complete = 0, done = 0;
  char buf[65536];
  while (done < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    while (done < count) {
      size_t len = replyLength(std::string_view(out).substr(complete), bodyless);
      if (len == 0) break;
      complete += len;
      done++;
    }
  }
  return out;
}

// The status of a raw reply ("HTTP/1.1 206 ..." gives 206), or -1.
inline int rawStatus(const std::string& reply) {
  if (!reply.starts_with("HTTP/1.1 ") || reply.size() < 12) return -1;
  return std::stoi(reply.substr(9, 3));
}

// The body of a raw reply: what follows the head.
inline std::string rawBody(const std::string& reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// Sends REQUEST in pieces cut at SPLITS (ascending offsets), half-closes,
// and returns COUNT replies.
inline std::string rawExchange(int port, const std::string& request,
                               const std::vector<size_t>& splits = {}, size_t count = 1) {
  int fd = connectRaw(port);
  if (fd < 0) return "";
  size_t at = 0;
  for (size_t cut : splits) {
    sendAll(fd, std::string_view(request).substr(at, cut - at));
    at = cut;
  }
  sendAll(fd, std::string_view(request).substr(at));
  shutdown(fd, SHUT_WR);
  std::string reply = receiveReplies(fd, count, request.starts_with("HEAD "));
  close(fd);
  return reply;
}

}  // namespace ravlo::server
