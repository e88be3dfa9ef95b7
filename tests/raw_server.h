// A bare TCP server on 127.0.0.1 for tests against peers that misbehave at
// the byte level: stalling, trickling, reading slowly. Each connection runs
// a test-supplied handler on its own thread. POSIX only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ravlo::test {

// The head of a request as a raw handler read it.
struct RawRequest {
  std::string method;
  std::string target;
  std::uint64_t contentLength = 0;
};

// One accepted connection. Every wait gives up once the server stops.
class RawConnection {
 public:
  RawConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // Reads a request head; false when the peer closed or the server stops.
  bool readHead(RawRequest& request);
  // Reads N body bytes, at most CHUNK per read with PAUSE before each read.
  bool readBody(std::uint64_t n, std::size_t chunk = 64 << 10,
                std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  // Writes all of DATA.
  bool send(std::string_view data);
  // Sleeps for D; false when the server stops meanwhile.
  bool sleep(std::chrono::milliseconds d);
  // Keeps the connection open without reading or writing until the server stops.
  void hold();

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  std::string buffered_;  // read past the head
};

class RawServer {
 public:
  using Handler = std::function<void(RawConnection&)>;

  // RECEIVE_BUFFER, when not 0, sets each connection's kernel receive
  // buffer, so that a slow reader slows the peer down soon.
  explicit RawServer(Handler handler, int receiveBuffer = 0);
  // Stops: every handler's wait ends, and the connections are closed.
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // "http://127.0.0.1:PORT" followed by PATH.
  std::string url(std::string_view path) const;
  // The connections accepted so far.
  std::size_t connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ravlo::test
