// A bare TCP server on 127.0.0.1 for tests against peers that misbehave at
// the byte level: stalling, trickling, reading slowly. Each connection runs
// a test-supplied handler on its own thread. POSIX only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ravlo::test {

// The head of a request as a raw handler read it.
struct RawRequest {
  std::string method;
  std::string target;
  std::uint64_t contentLength = 0;
  std::string head;  // the request line and header lines, without the empty line

  // The value of the header NAME (letter case ignored), "" if absent.
  std::string header(std::string_view name) const;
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
  // buffer, so that a slow reader slows the peer down soon. Without
  // LISTEN_NOW the port is taken but connections to it are refused until
  // listen() is called.
  explicit RawServer(Handler handler, int receiveBuffer = 0, bool listenNow = true);
  // Stops: every handler's wait ends, and the connections are closed.
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // Starts accepting connections; once only.
  void listen();

  // The port on 127.0.0.1.
  int port() const;
  // "http://127.0.0.1:PORT" followed by PATH.
  std::string url(std::string_view path) const;
  // The connections accepted so far.
  std::size_t connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A download server for CONTENT, as a RawServer handler: the first GET is
// cut halfway through the body; later ones are answered as a server with
// ranges answers ("Range: bytes=N-" gets a 206 with the rest), or, when
// RANGES_IGNORED, with the whole body. Each request's head is kept.
struct CutDownload {
  std::string content;
  std::string validators;  // header lines ("Name: value\r\n") sent with every reply
  bool rangesIgnored = false;
  std::mutex mu;
  std::vector<RawRequest> requests;  // guarded by mu

  void serve(RawConnection& c);
};

}  // namespace ravlo::test
