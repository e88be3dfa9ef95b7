/*
 * Accepts loopback TCP connections and runs a handler for each on its own thread, leaving it to
 * read and write raw HTTP bytes. The constructor binds and learns the port, listen starts the
 * acceptor thread, and that one adds a thread per accepted socket. Waits run in short slices and
 * check one shared stopping flag, which the destructor sets before joining the threads. On each
 * request readHead comes before readBody, because bytes received past the head are kept in the
 * connection for the body.
 */
#include "tests/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ascii.h"

namespace ravlo::test {
namespace {

// Upper bound in milliseconds on one poll or sleep slice, and so on how late a wait notices the
// stopping flag.
constexpr int kPollMs = 20;

// Waits until FD is ready for EVENTS; false once STOPPING is set.
bool waitFor(int fd, short events, const std::atomic<bool>& stopping) {
  while (!stopping) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, kPollMs);
    // Hang-ups and errors count as ready too; the caller's next recv or send then reports them.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

// Begins after the first CRLF, so the request line is never taken for a header, and the first
// match wins. The result points into HEAD and is valid only as long as that text.
std::string_view headerValue(std::string_view head, std::string_view name) {
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
    const std::size_t start = at + 2;
    at = head.find("\r\n", start);
    // After the last CRLF, AT is npos and substr clamps the length. The line is then empty, has no
    // colon, and the loop ends.
    const std::string_view line = head.substr(start, at - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equalFoldASCII(line.substr(0, colon), name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return value;
  }
  return {};
}

}  // namespace

bool RawConnection::readHead(RawRequest& request) {
  char buf[4096];
  std::size_t end;
  // The buffer is searched before receiving, so a request that arrived together with the previous
  // one is found without waiting on the socket.
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!waitFor(fd_, POLLIN, stopping_)) return false;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
  // END is where the four bytes CRLF CRLF begin. Two of them stay to terminate the last header
  // line; erasing all four puts the body's first byte at the front of buffered_.
  const std::string head = buffered_.substr(0, end + 2);
  buffered_.erase(0, end + 4);
  // In "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the target is the 6 - 3 - 1 = 2 characters
  // "/a".
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = head.find(' ', sp1 + 1);
  request.method = head.substr(0, sp1);
  request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  // An absent header gives "", which strtoull turns into 0, so 0 can also mean that no length was
  // stated.
  request.contentLength =
      std::strtoull(std::string(headerValue(head, "Content-Length")).c_str(), nullptr, 10);
  request.head = head;
  return true;
}

std::string RawRequest::header(std::string_view name) const {
  return std::string(headerValue(head, name));
}

bool RawConnection::readBody(std::uint64_t n, std::size_t chunk, std::chrono::milliseconds pause) {
  // Bytes received along with the head count first. For N = 10 with 4 buffered, 6 are still to be
  // received; with 15 buffered, 5 stay for the next readHead.
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffered_.size()));
  buffered_.erase(0, taken);
  n -= taken;
  std::vector<char> buf(chunk);
  while (n > 0) {
    if (pause.count() > 0 && !sleep(pause)) return false;
    if (!waitFor(fd_, POLLIN, stopping_)) return false;
    // Asks for no more than what is left of N, so bytes of a following request stay in the socket.
    const ssize_t got = ::recv(fd_, buf.data(), std::min<std::uint64_t>(chunk, n), 0);
    if (got <= 0) return false;
    n -= static_cast<std::uint64_t>(got);
  }
  return true;
}

bool RawConnection::send(std::string_view data) {
  while (!data.empty()) {
    if (!waitFor(fd_, POLLOUT, stopping_)) return false;
    // May take only part of DATA, hence the loop. MSG_NOSIGNAL makes a closed peer an error return
    // instead of a SIGPIPE.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawConnection::sleep(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  // The last slice is cut to the time left: 50 ms pass as about 20, 20 and 10.
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(kPollMs), until - std::chrono::steady_clock::now()));
  }
  return !stopping_;
}

void RawConnection::hold() {
  while (sleep(std::chrono::milliseconds(kPollMs))) {
  }
}

struct RawServer::State {
  // Called from several connection threads at once, so data a handler shares needs a lock of its
  // own, like CutDownload's mu.
  Handler handler;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping = false;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::thread> connections;  // guarded by mutex

  void acceptLoop() {
    while (waitFor(listener, POLLIN, stopping)) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      connections.emplace_back([this, fd] {
        // This thread owns FD and closes it when the handler returns, so a handler cuts a reply
        // short simply by returning.
        RawConnection c(fd, stopping);
        handler(c);
        ::close(fd);
      });
    }
  }
};

RawServer::RawServer(Handler handler, int receiveBuffer, bool listenNow)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.handler = std::move(handler);
  s.listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s.listener < 0) std::abort();
  // Set before listening, the buffer size is inherited by accepted sockets
  // and governs the window offered from the start.
  if (receiveBuffer > 0) {
    ::setsockopt(s.listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  // The port stays 0, so the kernel picks a free one and getsockname reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(s.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  s.port = ntohs(addr.sin_port);
  if (listenNow) listen();
}

void RawServer::listen() {
  State& s = *state_;
  if (::listen(s.listener, 64) != 0) std::abort();
  // Assigning to a thread that is still joinable calls std::terminate, hence the single call
  // allowed.
  s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

RawServer::~RawServer() {
  State& s = *state_;
  // Must come before the joins, which would otherwise wait forever for acceptLoop and for handlers
  // in hold.
  s.stopping = true;
  // Not joinable if listen was never called.
  if (s.acceptor.joinable()) s.acceptor.join();
  ::close(s.listener);
  // The acceptor has ended, so the list no longer grows.
  for (auto& t : s.connections) t.join();
}

int RawServer::port() const {
  return state_->port;
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::size_t RawServer::connections() const {
  std::lock_guard lock(state_->mutex);
  // Ended threads stay in the list until the destructor, so closed connections count too.
  return state_->connections.size();
}

void CutDownload::serve(RawConnection& c) {
  RawRequest r;
  if (!c.readHead(r)) return;
  std::size_t earlier;
  {
    // Counting and adding under one lock lets just one request see an empty list, even when
    // several arrive together. The lock is released before sending, so a slow peer doesn't hold up
    // the others.
    std::lock_guard lock(mu);
    earlier = requests.size();
    requests.push_back(r);
  }
  const std::string length = "Content-Length: " + std::to_string(content.size()) + "\r\n";
  if (earlier == 0) {
    // The length announced is that of the whole content, so the client can tell the reply was cut:
    // of 10 bytes promised, 5 arrive.
    c.send("HTTP/1.1 200 OK\r\n" + length + validators + "\r\n" +
           content.substr(0, content.size() / 2));
    return;  // closed with the body half sent
  }
  const std::string range = r.header("Range");
  if (range.empty() || rangesIgnored) {
    c.send("HTTP/1.1 200 OK\r\n" + length + validators + "\r\n" + content);
    return;
  }
  // Skips the 6 characters "bytes=", and stoul stops at the dash: "bytes=5-" gives 5. With 10
  // bytes of content the reply carries 5 and says "bytes 5-9/10", the end being inclusive.
  const std::size_t from = std::stoul(range.substr(6));
  const std::string rest = content.substr(from);
  c.send("HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(rest.size()) +
         "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
         std::to_string(content.size() - 1) + "/" + std::to_string(content.size()) + "\r\n" +
         validators + "\r\n" + rest);
}

}  // namespace ravlo::test
