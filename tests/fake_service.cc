/*
 * Runs an HTTP or HTTPS server on a loopback port inside the test process and turns each request
 * into a Received record and a reply. The routes all lead to State::process, which reads the body,
 * asks the test's responder or defaultAnswer for an Answer, stores the record and fills in the
 * response. Server threads and the test share State, whose mutex guards what changes while the
 * server runs. The constructor returns once the server is running, and the destructor stops it and
 * joins its thread. Separate helpers hash bodies, quote JSON and make certificates.
 */
#include "tests/fake_service.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/ascii.h"

#ifdef __SANITIZE_THREAD__
// The server library is not built for the race detector, which then misses
// its internal synchronisation (such as the guards of its lazily made
// statics) and reports races inside it that are not there.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}
#endif

namespace ravlo::test {
namespace {

// Put in front of a multipart Content-Type so that the server library hands
// over the raw body instead of parsing the form; removed again when recorded.
constexpr std::string_view kRawPrefix = "x-raw-";

bool sameName(std::string_view a, std::string_view b) {
  return equalFoldASCII(a, b);
}

bool isBookkeepingHeader(std::string_view name) {
  // The server library records the peer's and its own address as headers.
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Passing true marks the data as the last piece, so a single call also writes the end of the gzip
// stream. The callback may run several times and returns true to go on.
std::string gzipped(std::string_view data) {
  httplib::detail::gzip_compressor compressor;
  std::string out;
  compressor.compress(data.data(), data.size(), true, [&](const char* d, std::size_t n) {
    out.append(d, n);
    return true;
  });
  return out;
}

// Fills in everything but the body fields, so the result can go to the beforeBody hook while the
// body is still unread.
Received headOf(const httplib::Request& req) {
  Received r;
  r.method = req.method;
  r.target = req.target;
  // "/file-server?filename=a" splits into "/file-server" and "filename=a". Without a "?", q is
  // npos and substr takes the whole target as the path.
  const std::size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& [name, value] : req.headers) {
    if (isBookkeepingHeader(name)) continue;
    std::string v = value;
    if (sameName(name, "Content-Type") && v.starts_with(kRawPrefix)) v.erase(0, kRawPrefix.size());
    r.headers.emplace_back(name, std::move(v));
  }
  r.remotePort = req.remote_port;
  return r;
}

// Resets the connection from the client's port PEER to this service's PORT
// before a byte of reply is written: it is shut down at once and closed
// without lingering, and the library's later write to it fails.
void resetConnection(int port, int peer) {
  // The handler is given no socket, so descriptors are tried in turn until both ports match. The
  // listening socket has the same local port but no peer, so getpeername fails on it. A client
  // socket in this process has the two ports swapped and doesn't match either.
  for (int fd = 0; fd < 4096; fd++) {
    sockaddr_in local{}, remote{};
    socklen_t localLen = sizeof local, remoteLen = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port)
      continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0 ||
        ntohs(remote.sin_port) != peer)
      continue;
    // A linger time of zero makes the eventual close abortive. The descriptor is left open here
    // because the server library owns it and closes it itself.
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
}

void writeAnswer(const Answer& a, httplib::Response& res) {
  res.status = a.status;
  for (const auto& [name, value] : a.headers) res.set_header(name, value);
  if (!a.location.empty()) res.set_header("Location", a.location);
  // The provider below runs after this function has returned, so it shares ownership of the body.
  // The size declared to the client is that of the compressed bytes when gzip is set.
  auto body = std::make_shared<std::string>(a.gzip ? gzipped(a.body) : a.body);
  if (a.gzip) res.set_header("Content-Encoding", "gzip");
  if (body->empty()) {
    res.set_content("", a.contentType);
    return;
  }
  // A sized provider goes out exactly as given: the library compresses
  // only bodies set as plain content.
  const std::size_t end = a.cutShort ? body->size() / 2 : body->size();
  // The full size is declared even when cutShort is set. For a 10-byte body end is 5: five bytes
  // go out, the call at offset 5 returns false, and the client is left waiting for the other half.
  res.set_content_provider(
      body->size(), a.contentType,
      [body, end](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= end) return false;  // drops the connection
        sink.write(body->data() + offset, std::min(length, end - offset));
        return true;
      });
}

}  // namespace

// Hashing in pieces gives the same result as hashing at once, provided each call is seeded with
// the previous result; process() relies on this. The unsigned char keeps bytes above 0x7F from
// being sign-extended.
std::uint64_t hashBytes(std::string_view data, std::uint64_t seed) {
  std::uint64_t h = seed;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Bytes from 0x20 up pass through unchanged, so UTF-8 text stays as it is. The cast in the
// comparison keeps its high bytes, negative where char is signed, from being taken for control
// characters.
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Received::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (sameName(n, name)) return v;
  }
  return "";
}

// Tells a header sent with an empty value from a missing one; header() returns "" for both.
bool Received::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return sameName(h.first, name); });
}

std::string Received::uploadName() const {
  // The search stops at the first blank line, so file content that happens to contain filename="
  // is not mistaken for the name.
  const std::string_view head = std::string_view(body).substr(0, body.find("\r\n\r\n"));
  const std::size_t at = head.find("filename=\"");
  if (at == std::string_view::npos) return "";
  std::string name;
  // The 10 skips filename=" itself. A backslash makes the next character literal, so a\"b.png is
  // read as a"b.png and the escaped quote doesn't end the name.
  for (std::size_t i = at + 10; i < head.size(); ++i) {
    if (head[i] == '\\' && i + 1 < head.size()) {
      name += head[++i];
    } else if (head[i] == '"') {
      break;
    } else {
      name += head[i];
    }
  }
  return name;
}

// The members above the mutex are set up by the constructor and read without locking; those below
// it are touched only while it is held.
struct FakeService::State {
  FakeServiceOptions options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool tls = false;

  mutable std::mutex mutex;
  Responder responder;
  std::function<void(const Received&)> beforeBody;
  std::map<std::string, std::string> served;
  std::vector<Received> requests;
  std::set<int> ports;
  int inFlight = 0;
  int maxInFlight = 0;

  // Runs on a server thread for each request. The lock is taken only for short steps and never
  // across the hook or the responder, which may block or call back into the fake, for instance for
  // requests(); holding it there would deadlock.
  void process(FakeService& fake, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader* reader) {
    Received r = headOf(req);
    std::function<void(const Received&)> hook;
    {
      std::lock_guard lock(mutex);
      // Counted before the body is read and released after any delay, so a slow upload or a
      // delayed answer is in flight throughout.
      maxInFlight = std::max(maxInFlight, ++inFlight);
      ports.insert(r.remotePort);
      hook = beforeBody;
    }
    const std::size_t keep = options.keepBytes;
    if (reader != nullptr) {
      if (hook) hook(r);
      std::uint64_t hash = kHashSeed;
      const bool read = (*reader)([&](const char* data, std::size_t n) {
        // With keep at 10, two pieces of 8 bytes store 8 and then 2, while the hash and bodySize
        // still cover all 16.
        if (r.body.size() < keep) r.body.append(data, std::min(n, keep - r.body.size()));
        hash = hashBytes({data, n}, hash);
        r.bodySize += n;
        return true;
      });
      r.bodyHash = hash;
      const std::string declared = req.get_header_value("Content-Length");
      // Without a Content-Length, as in a chunked upload, there is no size to compare and the
      // reader's own result decides.
      r.bodyComplete = read && (declared.empty() || declared == std::to_string(r.bodySize));
    } else {
      // Without a reader the library has already taken in the body, so bodyComplete keeps its
      // default of true.
      r.body = req.body.substr(0, keep);
      r.bodySize = req.body.size();
      r.bodyHash = hashBytes(req.body);
    }

    Responder respond;
    {
      std::lock_guard lock(mutex);
      // Fetched after the body has been read, so a responder set while an upload is arriving still
      // answers it.
      respond = responder;
    }
    const Answer answer = respond ? respond(r) : fake.defaultAnswer(r);
    {
      std::lock_guard lock(mutex);
      // Stored before the delay and the reply, so a client that has its answer finds its request
      // recorded. The responder itself runs earlier and doesn't see its own request in requests().
      requests.push_back(std::move(r));
    }
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    if (answer.reset) resetConnection(port, req.remote_port);
    writeAnswer(answer, res);
    std::lock_guard lock(mutex);
    --inFlight;
  }
};

FakeService::FakeService(FakeServiceOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  s.tls = !s.options.certFile.empty();
  if (s.tls) {
    s.server =
        std::make_unique<httplib::SSLServer>(s.options.certFile.c_str(), s.options.keyFile.c_str());
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *s.server;
  // A kept-alive connection occupies a thread, so the pool's 32 threads bound how many clients are
  // served at once.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // About a million requests per connection, so the server doesn't close a busy one and
  // connections() reflects the client's own reuse.
  server.set_keep_alive_max_count(1 << 20);
  server.set_tcp_nodelay(true);
  // Idle client connections hold a server thread; a short wait lets the
  // destructor finish soon.
  server.set_keep_alive_timeout(s.options.keepAliveSeconds);
  // Runs after the headers are read and before the body is, the last moment at which the prefix
  // can still prevent form parsing. Returning Unhandled lets normal routing continue.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // The request object is the server's own, not a constant.
    for (auto& [name, value] : const_cast<httplib::Request&>(req).headers) {
      if (sameName(name, "Content-Type") && value.starts_with("multipart/"))
        value.insert(0, kRawPrefix);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    state_->process(*this, req, res, nullptr);
  };
  auto streamed = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    state_->process(*this, req, res, &reader);
  };
  const std::string any = ".*";
  // The pattern matches any target, absolute URLs included, and the library sends HEAD requests to
  // the Get handlers too. Methods that may carry a body are registered twice: the streamed form
  // sees the body as it arrives, the plain one serves requests for which no content is expected.
  server.Get(any, plain);
  server.Options(any, plain);
  server.Post(any, streamed);
  server.Post(any, plain);
  server.Put(any, streamed);
  server.Put(any, plain);
  server.Patch(any, streamed);
  server.Patch(any, plain);
  server.Delete(any, streamed);
  server.Delete(any, plain);

  // Fails for HTTPS when the certificate or key can't be loaded; stopping here is clearer than a
  // test failing later on a refused connection.
  if (!server.is_valid()) std::abort();
  // Binding before the thread starts means the port is known to address() and to resets from the
  // first request on. The wait below also matters to the destructor, because stop() acts only on a
  // server that is running.
  s.port = server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) std::abort();
  s.thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Stopping makes listen_after_bind return, and the join must come before State is destroyed, since
// the thread still uses the server.
FakeService::~FakeService() {
  state_->server->stop();
  state_->thread.join();
}

std::string FakeService::address() const {
  return "127.0.0.1:" + std::to_string(state_->port);
}

std::string FakeService::url(std::string_view path) const {
  return (state_->tls ? "https://" : "http://") + address() + std::string(path);
}

// A request that has already taken its copy of the old responder finishes with it.
void FakeService::setResponder(Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->responder = std::move(responder);
}

void FakeService::setBeforeBody(std::function<void(const Received&)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->beforeBody = std::move(hook);
}

void FakeService::serve(std::string path, std::string content) {
  std::lock_guard lock(state_->mutex);
  state_->served[std::move(path)] = std::move(content);
}

// Takes the mutex itself, so it must be called without holding it, as process() does.
Answer FakeService::defaultAnswer(const Received& request) const {
  if (request.method == "POST" || request.method == "PUT") {
    const std::string name = request.uploadName();
    // The refusal is in the JSON code; the HTTP status remains 200.
    if (name.empty()) return {.body = R"({"code":1,"message":"no file in the request"})"};
    return {.body = R"({"code":0,"data":{"uploaded":[)" + jsonString("/files/" + name) + "]}}"};
  }
  if (request.method == "DELETE") return {.body = R"({"code":0})"};
  if (request.method == "GET" || request.method == "HEAD") {
    {
      std::lock_guard lock(state_->mutex);
      // Served paths are looked up first, without the query, so a test can replace even the empty
      // listing by serving "/file-server".
      if (auto it = state_->served.find(request.path); it != state_->served.end()) {
        return {.body = it->second, .contentType = "application/octet-stream"};
      }
    }
    if (request.path.ends_with("/file-server")) {
      return {.body = R"({"code":0,"data":{"total":0,"page":1,"page_size":45,"files":[]}})"};
    }
  }
  return {.status = 404, .body = "404 page not found", .contentType = "text/plain"};
}

// Returns a copy, so the caller can go through it while more requests arrive.
std::vector<Received> FakeService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeService::requestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

int FakeService::inFlight() const {
  std::lock_guard lock(state_->mutex);
  return state_->inFlight;
}

int FakeService::maxInFlight() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxInFlight;
}

// Counts client ports, so several requests over one kept-alive connection count once.
std::size_t FakeService::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->ports.size();
}

// Makes a self-signed CA, then a server key and request, and signs the request with the CA. DIR
// must exist and contain no single quote, since it is quoted that way for the shell. The keys
// carry no passphrase, so the server can load them unattended, and the certificates last two days.
TestCertificates makeTestCertificates(const std::string& dir, bool rsa) {
  const std::string key =
      rsa ? "-newkey rsa:2048 -nodes" : "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string script =
      "cd '" + dir + "' && " + "openssl req -x509 " + key +
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=ravlo test CA'" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
      "&& " +
      "openssl req " + key + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && " +
      "printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > "
      "server.ext && " +
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" +
      " -extfile server.ext -out server.pem";
  // The steps are joined with "&&", so the first failure ends the script and gives three empty
  // paths. An empty certFile passed on to FakeServiceOptions means plain HTTP, so callers should
  // check the result first.
  if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) return {};
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

}  // namespace ravlo::test
