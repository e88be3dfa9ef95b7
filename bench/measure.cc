// Runs a program and reports what it cost: wall time, user+system CPU time
// and peak resident size of that process alone.
//
// Usage: measure REPORT PROGRAM [ARG...]
// REPORT receives one line "WALL_SECONDS CPU_SECONDS PEAK_RSS_KB EXIT_STATUS".
//
// The kernel keeps a process's peak resident size across exec, so a program
// started straight from a large process (a script interpreter) reports at
// least that process's size. Started from this small one, it reports its own.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>

extern char** environ;

namespace {

double seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPORT PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  if (int err = posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ); err != 0) {
    std::fprintf(stderr, "measure: cannot start %s\n", argv[2]);
    return 2;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  clock_gettime(CLOCK_MONOTONIC, &end);

  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 2;
  std::fprintf(report, "%.6f %.6f %ld %d\n", seconds(end) - seconds(start),
               seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss, exitStatus);
  return std::fclose(report) == 0 ? 0 : 2;
}
