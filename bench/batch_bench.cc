// A huge batch through the built program: N small files in one directory
// uploaded to an in-process fake service on 127.0.0.1. Reports the wall
// time, files per second, the program's peak resident size and the most
// threads it ran at once.
//
// Usage: batch_bench [number of files, default 10000]
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

// The Threads: line of /proc/PID/status, or 0 once the process is gone.
int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ravlo::test;
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  TempDir dir;
  for (int i = 0; i < count; i++) dir.write("files/f" + std::to_string(i) + ".txt", "0123456789");

  FakeService fake({.keepBytes = 1024});
  auto start = std::chrono::steady_clock::now();
  Process p = startProgram({dir.path + "/files"}, {{"UPLOAD_IP", "http://" + fake.address()}});
  int peakThreads = 0;
  std::thread sampler([&] {
    for (int t; (t = threadsOf(p.pid)) > 0;) {
      peakThreads = std::max(peakThreads, t);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ProcessResult r = waitProcess(p, std::chrono::minutes(10));
  sampler.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  std::size_t lines = splitLines(r.out).size();
  std::printf("files %d, lines printed %zu, requests %zu, status %d\n", count, lines,
              fake.requestCount(), r.status);
  std::printf("wall %.2f s, %.0f files/s, peak RSS %.1f MiB, peak threads %d, max in flight %d\n",
              seconds, count / seconds, usage.ru_maxrss / 1024.0, peakThreads, fake.maxInFlight());
  return lines == static_cast<std::size_t>(count) ? 0 : 1;
}
