// Hostile replies given to the built program: listing replies within the
// 64 MiB reply cap to `list`, then five hostile upload replies in flight at
// once (five files uploaded). Reports the program's peak resident size, its
// output size and its wall time for every shape.
//
// Usage: hostile_reply_bench [program]   (default: the built ravlo-upload)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/fake_service.h"
#include "tests/raw_server.h"
#include "tests/support.h"

namespace {

using namespace ravlo::test;

constexpr std::size_t kCap = 64 << 20;

// A JSON listing whose "files" array repeats ITEM until the body fills the cap.
std::string filledListing(const std::string& item) {
  const std::string head = R"({"code":0,"data":{"total":1,"files":[)", tail = "]}}";
  std::string body = head + item;
  const std::size_t room = kCap - tail.size();
  while (body.size() + 1 + item.size() <= room) {
    body += ',';
    body += item;
  }
  return body + tail;
}

std::string oneHugeSize(std::size_t chars) {
  return R"({"code":0,"data":{"total":1,"files":[{"name":"a.txt","size":")" +
         std::string(chars, '9') + R"(","mod_time":"2024-05-06 12:34:56"}]}})";
}

struct Run {
  long peakKiB = 0;
  long long outBytes = 0;
  double seconds = 0;
  int status = -1;
};

const char* program = RAVLO_BINARY;

// Runs the program with ARGS against URL with its output going to a file.
Run runOnce(const std::string& url, const std::vector<std::string>& args,
            const std::string& outPath) {
  Run run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(out, 1);
    ::dup2(in, 0);
    ::setenv("UPLOAD_IP", url.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>("ravlo-upload")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  struct stat st {};
  if (::stat(outPath.c_str(), &st) == 0) run.outBytes = st.st_size;
  return run;
}

constexpr int kShapes = 6;
constexpr const char* kShapeNames[kShapes] = {
    "normal page of 45 files", "64 MiB of {} records", "one 4-million-character size",
    "one 64 MiB size",         "64 MiB of [",          "100,000 {} records (a full page)"};

// The reply body of shape N.
std::string shapeBody(int n) {
  switch (n) {
    case 0: {
      std::string files;
      for (int i = 0; i < 45; i++) {
        files += std::string(i ? "," : "") + R"({"name":"photo-)" + std::to_string(i) +
                 R"(.jpg","size":"1.2 MB","mod_time":"2024-05-06 12:34:56"})";
      }
      return R"({"code":0,"data":{"total":45,"page":1,"page_size":45,"files":[)" + files + "]}}";
    }
    case 1:
      return filledListing("{}");
    case 2:
      return oneHugeSize(4'000'000);
    case 3:
      return oneHugeSize(kCap - 200);
    case 4:
      return std::string(kCap, '[');
    case 5: {
      std::string files = "{}";
      for (int i = 1; i < 100000; i++) files += ",{}";
      return R"({"code":0,"data":{"total":100000,"page_size":100000,"files":[)" + files + "]}}";
    }
  }
  return "";
}

constexpr int kUploadShapes = 5;
constexpr const char* kUploadShapeNames[kUploadShapes] = {
    "valid JSON, one 63 MiB string", "63 MiB of garbage", "60 MiB of [", "endless body",
    "gzip bomb (1 GiB of zeros)"};

// 1 GiB of zeros, gzip-encoded (about 1 MB).
std::string gzipBomb() {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  for (int i = 0; i <= 1024; i++) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = i < 1024 ? zeros.size() : 0;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, i < 1024 ? Z_NO_FLUSH : Z_FINISH);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// The reply to each upload of shape N, head and body, as raw HTTP; empty for
// the endless body, which is written until the client goes away.
std::string uploadReply(int n) {
  auto reply = [](const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  switch (n) {
    case 0:
      return reply(R"({"code":0,"data":{"uploaded":["/files/)" + std::string(63 << 20, 'a') +
                   R"("]}})");
    case 1: {
      std::string garbage(63 << 20, '\0');
      for (std::size_t i = 0; i < garbage.size(); i++) garbage[i] = "<html> 502\n"[i % 11];
      return reply(garbage);
    }
    case 2:
      return reply(std::string(60 << 20, '['));
    case 4:
      return reply(gzipBomb(), "Content-Encoding: gzip\r\n");
  }
  return "";
}

// Serves from a child process, so that the bodies never swell the process
// that starts the program (a child's peak size counts what it had before
// exec): the listing shape N, or the upload shape N when UPLOADS. Hands back
// the child and "ADDRESS SIZE".
pid_t serveShape(int n, bool uploads, std::string& addressAndSize) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string line;
    std::unique_ptr<FakeService> fake;
    std::unique_ptr<RawServer> raw;
    std::string body;
    if (!uploads) {
      body = shapeBody(n);
      fake = std::make_unique<FakeService>(FakeServiceOptions{.keepBytes = 0});
      fake->setResponder([&](const Received&) { return Answer{.body = body}; });
      line = fake->address() + " " + std::to_string(body.size()) + "\n";
    } else {
      body = uploadReply(n);
      raw = std::make_unique<RawServer>([&](RawConnection& c) {
        RawRequest request;
        while (c.readHead(request) && c.readBody(request.contentLength)) {
          if (!body.empty()) {
            if (!c.send(body)) return;
            continue;
          }
          const std::string chunk(1 << 20, 'x');
          if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[\"")) return;
          while (c.send(chunk)) {
          }
          return;
        }
      });
      const std::string url = raw->url("");
      line = url.substr(url.find("//") + 2) + " " +
             (body.empty() ? std::string("endless") : std::to_string(body.size())) + "\n";
    }
    if (::write(fds[1], line.data(), line.size()) < 0) std::_Exit(1);
    ::pause();  // until killed
    std::_Exit(0);
  }
  ::close(fds[1]);
  char buf[128];
  ssize_t got = 0;
  // One line; the child keeps its end open while it serves.
  for (ssize_t n;
       (got == 0 || buf[got - 1] != '\n') && (n = ::read(fds[0], buf + got, sizeof buf - got)) > 0;)
    got += n;
  ::close(fds[0]);
  addressAndSize.assign(buf, got > 0 ? got - 1 : 0);
  return pid;
}

// Serves shape N (an upload shape when UPLOADS), runs the program with ARGS
// against it, prints the figures and tells whether the peak stayed within
// LIMIT_KIB and the program ended with status 0.
bool measure(const char* name, int n, bool uploads, const std::vector<std::string>& args,
             const std::string& outPath, long limitKiB) {
  std::string info;
  const pid_t server = serveShape(n, uploads, info);
  const std::string address = info.substr(0, info.find(' '));
  const Run run = runOnce("http://" + address, args, outPath);
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  std::printf("%-30s reply %9s B  peak RSS %6.1f MiB  output %10lld B  %5.2f s  status %d\n", name,
              info.substr(info.find(' ') + 1).c_str(), run.peakKiB / 1024.0, run.outBytes,
              run.seconds, run.status);
  std::fflush(stdout);
  return run.peakKiB <= limitKiB && run.status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) program = argv[1];
  TempDir dir;
  bool ok = true;
  for (int n = 0; n < kShapes; n++)
    ok &= measure(kShapeNames[n], n, false, {"list"}, dir.path + "/out", 256 * 1024);

  std::printf("\nfive uploads in flight, each answered with:\n");
  std::vector<std::string> files;
  for (int i = 0; i < 5; i++) files.push_back(dir.write("f" + std::to_string(i), "x"));
  for (int n = 0; n < kUploadShapes; n++)
    ok &= measure(kUploadShapeNames[n], n, true, files, dir.path + "/out", 64 * 1024);
  return ok ? 0 : 1;
}
