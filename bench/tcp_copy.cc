// The loopback limit for an upload: copies files over plain TCP on
// 127.0.0.1, read from disk and sent on one side, received and dropped on the
// other, with at most as many connections at once as an upload batch uses.
// No HTTP, no storage: what is left is what moving the bytes costs.
//
// Usage: tcp_copy PARALLEL FILE...
// Prints one line "WALL_SECONDS BYTES" once every byte arrived.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBuffer = 1 << 20;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tcp_copy: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

bool sendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Sends the files FILES[next...] one after another on one connection to PORT.
void sender(int port, const std::vector<std::string>& files, std::atomic<std::size_t>& next) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  std::vector<char> buf(kBuffer);
  for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
    const int in = open(files[i].c_str(), O_RDONLY);
    if (in < 0) die(files[i]);
    for (ssize_t got; (got = read(in, buf.data(), buf.size())) != 0;) {
      if (got < 0) die("read " + files[i]);
      if (!sendAll(fd, buf.data(), static_cast<std::size_t>(got))) die("send");
    }
    close(in);
  }
  close(fd);
}

// Reads the connection FD to its end; adds the bytes to TOTAL.
void receiver(int fd, std::atomic<std::uint64_t>& total) {
  std::vector<char> buf(kBuffer);
  for (ssize_t got; (got = recv(fd, buf.data(), buf.size(), 0)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) die("recv");
    total += static_cast<std::uint64_t>(got);
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PARALLEL FILE...\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> files(argv + 2, argv + argc);
  const std::size_t parallel = std::min<std::size_t>(files.size(), std::max(1, std::atoi(argv[1])));

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    die("listen");
  }
  const int port = ntohs(addr.sin_port);

  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> total{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < parallel; i++) {
    threads.emplace_back(sender, port, std::cref(files), std::ref(next));
  }
  for (std::size_t i = 0; i < parallel; i++) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) die("accept");
    threads.emplace_back(receiver, fd, std::ref(total));
  }
  for (auto& t : threads) t.join();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  std::printf("%.6f %llu\n", wall.count(), static_cast<unsigned long long>(total.load()));
  return 0;
}
