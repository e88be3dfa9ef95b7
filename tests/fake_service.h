// An in-process stand-in for the file service, for tests: it listens on
// 127.0.0.1 at a free port, records every request and answers as scripted.
// It serves any path and method, so it also stands in for download servers
// and proxies (a proxied request arrives with an absolute URL as target).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravlo::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the fake received it.
struct Received {
  std::string method;
  std::string target;          // as on the request line
  std::string path;            // the target up to "?"
  std::string query;           // the raw query, without "?"
  HeaderList headers;          // as received, sorted by name
  std::string body;            // the body's first FakeServiceOptions::keepBytes bytes
  std::uint64_t bodySize = 0;  // bytes of body received
  std::uint64_t bodyHash = 0;  // hashBytes() over all of them
  bool bodyComplete = true;    // false when the body ended short of its Content-Length
  int remotePort = 0;

  // The first value of the header NAME (letter case ignored), "" if absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The filename of the multipart body's first part, unescaped; "" if none.
  std::string uploadName() const;
};

// A scripted reply.
struct Answer {
  int status = 200;
  std::string body{};
  std::string contentType = "application/json";
  HeaderList headers{};
  bool gzip = false;                   // send the body gzip-encoded, with Content-Encoding
  std::string location{};              // when set, the Location header
  bool cutShort = false;               // drop the connection halfway through the body
  bool reset = false;                  // drop the connection before any byte of the reply
  std::chrono::milliseconds delay{0};  // waited before answering
};

using Responder = std::function<Answer(const Received&)>;

// FNV-1a, 64 bits, continued from SEED.
inline constexpr std::uint64_t kHashSeed = 14695981039346656037ULL;
std::uint64_t hashBytes(std::string_view data, std::uint64_t seed = kHashSeed);

// The JSON text of S, quotes included.
std::string jsonString(std::string_view s);

struct FakeServiceOptions {
  std::string certFile{};  // with keyFile: serve HTTPS
  std::string keyFile{};
  std::size_t keepBytes = 16 << 20;  // body bytes kept per request; the rest only hashed
  int keepAliveSeconds = 1;          // how long an idle client connection stays open
};

class FakeService {
 public:
  explicit FakeService(FakeServiceOptions options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "127.0.0.1:PORT".
  std::string address() const;
  // "http://127.0.0.1:PORT" (https when serving TLS) followed by PATH.
  std::string url(std::string_view path) const;

  // Answers every request with RESPONDER; an empty one restores the default.
  void setResponder(Responder responder);
  // Runs for each request with a body once its head has arrived, before the
  // body is read.
  void setBeforeBody(std::function<void(const Received& head)> hook);
  // Makes the default responder answer GET PATH with 200 and CONTENT.
  void serve(std::string path, std::string content);

  // The default replies: an upload gets
  // {"code":0,"data":{"uploaded":["/files/NAME"]}}, a DELETE {"code":0}, a
  // GET of "/file-server" an empty listing page, a GET of a served path its
  // content, anything else 404.
  Answer defaultAnswer(const Received& request) const;

  std::vector<Received> requests() const;
  std::size_t requestCount() const;
  int inFlight() const;
  int maxInFlight() const;          // the most requests being handled at once
  std::size_t connections() const;  // distinct client connections seen

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A CA and a server certificate for 127.0.0.1 signed by it, made with the
// openssl tool in DIR. The certificate names 127.0.0.1 as an IP address and
// as a DNS name too, which is what Wine's crypt32 matches a host against.
// RSA: RSA keys instead of EC ones, for the Windows tests (Wine's crypt32
// now and then refuses a good ECDSA signature).
struct TestCertificates {
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};
TestCertificates makeTestCertificates(const std::string& dir, bool rsa = false);

}  // namespace ravlo::test
