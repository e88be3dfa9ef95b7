// Memory use of concurrent uploads: five uploads of one large file at once
// to an in-process fake service on 127.0.0.1 that keeps only a hash of each
// body. Uploads stream the file, so the peak resident size must stay far
// below the file's size, whatever that size.
//
// Usage: upload_memory_bench [MiB per file, default 1024]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/service.h"
#include "tests/fake_service.h"

namespace {

// The peak resident set size of this process so far, in MiB.
double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kUploads = 5;
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  if (mib <= 0) {
    std::fprintf(stderr, "usage: %s [MiB per file]\n", argv[0]);
    return 2;
  }

  namespace fs = std::filesystem;
  const fs::path file =
      fs::temp_directory_path() / ("ravlo-bench-" + std::to_string(::getpid()) + ".bin");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return 1;
    std::fclose(f);
    fs::resize_file(file, static_cast<std::uintmax_t>(mib) << 20);  // sparse: reads cost no disk
  }

  ravlo::test::FakeService fake({.keepBytes = 4096});
  const ravlo::Service service = ravlo::newService({.ip = "http://" + fake.address()});
  const double before = peakMiB();

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> errors(kUploads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i) {
    threads.emplace_back([&, i] {
      auto reply = ravlo::uploadFile(service, file.string());
      if (!reply) errors[i] = reply.error();
    });
  }
  for (auto& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double after = peakMiB();
  fs::remove(file);

  int failed = 0;
  for (const auto& e : errors) {
    if (!e.empty()) {
      std::fprintf(stderr, "upload failed: %s\n", e.c_str());
      ++failed;
    }
  }
  const double total = static_cast<double>(mib) * kUploads;
  std::printf("%d uploads of %ld MiB at once: %.1f s, %.0f MiB/s\n", kUploads, mib, seconds,
              total / seconds);
  std::printf("peak resident size: %.1f MiB before, %.1f MiB after (growth %.1f MiB)\n", before,
              after, after - before);
  // Holding even one file in memory would grow the peak by its whole size.
  const bool streamed = after - before < static_cast<double>(mib) / 2 || after - before < 64;
  std::printf("%s\n", failed == 0 && streamed
                          ? "ok: memory does not grow with file size"
                          : "FAILED: uploads failed or memory grew with file size");
  return failed == 0 && streamed ? 0 : 1;
}
