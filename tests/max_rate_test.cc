// RAVLO_MAX_RATE end to end: every upload of a run takes its bytes from one
// cap, and waiting for them never trips the idle limit.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/temp_dir.h"

namespace ravlo::test {
namespace {

// Three streamed files and one small enough to go out with the request head,
// sent at once under a cap of a third of their size a second, with an idle
// limit of a second: all arrive whole, and together they take over the time
// the cap allows them.
TEST(MaxRate, UploadsInFlightShareOneCap) {
  FakeService fake;
  TempDir dir;
  std::vector<std::string> args;
  std::uint64_t bytes = 0;
  for (char c : {'a', 'b', 'c'}) {
    args.push_back(dir.write(std::string(1, c) + ".bin", std::string(96 << 10, c)));
    bytes += 96 << 10;
  }
  args.push_back(dir.write("small.txt", std::string(10 << 10, 's')));
  bytes += 10 << 10;

  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = runProgram(
      args, {{"UPLOAD_IP", fake.url("")}, {"RAVLO_MAX_RATE", "96k"}, {"RAVLO_IDLE_TIMEOUT", "1"}});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sortedLines(r.out),
            (std::vector<std::string>{fake.url("/files/a.bin"), fake.url("/files/b.bin"),
                                      fake.url("/files/c.bin"), fake.url("/files/small.txt")}))
      << r.err;
  std::uint64_t sent = 0;
  for (const Received& q : fake.requests()) {
    EXPECT_TRUE(q.bodyComplete) << q.uploadName();
    sent += q.bodySize;
  }
  EXPECT_GT(sent, bytes);  // the files and their form framing
  // 298 KiB at 96 KiB/s: over 3 s, less the first pieces that go at once.
  EXPECT_GE(took.count(), 2.5) << "the cap held nothing back";
}

}  // namespace
}  // namespace ravlo::test
