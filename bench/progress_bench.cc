// What the status line costs: N small files uploaded by the built program
// in a real terminal (tmux), with the status line on and off
// (RAVLO_PROGRESS=0), in alternating rounds. Standard output goes to the
// terminal in both. Reports the median wall time and the median CPU time
// (user + system) of the program for each.
//
// Usage: progress_bench [files, default 10000] [rounds, default 7]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"

namespace {

using namespace ravlo::test;

struct Run {
  double wall = 0;
  double cpu = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One upload of DIR in a fresh tmux session; the shell's `time` writes the
// program's wall and CPU seconds to a file, leaving its standard error on
// the terminal.
Run runOnce(const std::string& dir, const std::string& address, bool progress,
            const std::string& scratch) {
  const std::string socket = "ravlo-bench-" + std::to_string(getpid());
  const std::string times = scratch + "/times";
  std::filesystem::remove(times);
  const std::string command = "exec 3>&2; TIMEFORMAT='%3R %3U %3S'; { time env UPLOAD_IP=http://" +
                              address + (progress ? "" : " RAVLO_PROGRESS=0") + " " + RAVLO_BINARY +
                              " " + dir + " 2>&3; } 2>" + times + ".part; mv " + times + ".part " +
                              times + "; sleep 600";
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-u", "-L", socket, "-f", "/dev/null"});
    return runProcess("/usr/bin/tmux", args, {{"LANG", "C.UTF-8"}, {"TERM", "xterm"}});
  };
  tmux({"new-session", "-d", "-s", "b", "-x", "120", "-y", "40", "bash", "-c", command});
  while (!std::filesystem::exists(times))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tmux({"kill-server"});
  Run r;
  double user = 0, sys = 0;
  std::ifstream(times) >> r.wall >> user >> sys;
  r.cpu = user + sys;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  TempDir dir;
  const std::string kilobyte(1024, 'x');
  for (int i = 0; i < count; i++) dir.write("files/f" + std::to_string(i) + ".txt", kilobyte);

  FakeService fake({.keepBytes = 1024});
  std::vector<double> wallOn, wallOff, cpuOn, cpuOff;
  for (int i = 0; i < rounds; i++) {
    // Which one goes first alternates, so that neither gets the warmer cache.
    for (bool progress : {i % 2 == 0, i % 2 != 0}) {
      Run r = runOnce(dir.path + "/files", fake.address(), progress, dir.path);
      (progress ? wallOn : wallOff).push_back(r.wall);
      (progress ? cpuOn : cpuOff).push_back(r.cpu);
      std::printf("round %d, progress %-3s: wall %.3f s, cpu %.3f s\n", i + 1,
                  progress ? "on" : "off", r.wall, r.cpu);
    }
  }
  const double won = median(wallOn), woff = median(wallOff);
  const double con = median(cpuOn), coff = median(cpuOff);
  std::printf("median wall: on %.3f s, off %.3f s (%+.1f %%)\n", won, woff, (won / woff - 1) * 100);
  std::printf("median cpu:  on %.3f s, off %.3f s (%+.1f %%)\n", con, coff, (con / coff - 1) * 100);
  std::printf("requests %zu\n", fake.requestCount());
  return 0;
}
