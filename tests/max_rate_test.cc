// RAVLO_MAX_RATE end to end: every upload of a run takes its bytes from one
// cap, and waiting for them never trips the idle limit.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "tests/fake_service.h"
#include "tests/fake_tus.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/temp_dir.h"

namespace ravlo::test {
namespace {

// Three streamed files and one small enough to go out with the request head,
// sent at once under a cap of a third of their size a second, with an idle
// limit of a second: all arrive whole, and together they take over the time
// the cap allows them. The large files go as forms, or through the
// resumable route, whose uploads have clients of their own.
class MaxRateShared : public ::testing::TestWithParam<bool> {};

TEST_P(MaxRateShared, UploadsInFlightShareOneCap) {
  const bool resumable = GetParam();
  FakeService fake;
  std::optional<FakeTus> tus;
  if (resumable) tus.emplace(fake);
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
  ProcessResult r = runProgram(args, {{"UPLOAD_IP", fake.url("")},
                                      {"RAVLO_MAX_RATE", "96k"},
                                      {"RAVLO_IDLE_TIMEOUT", "1"},
                                      {"RAVLO_RESUMABLE_MIN", resumable ? "65536" : "0"},
                                      {"XDG_STATE_HOME", dir.path + "/state"}});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sortedLines(r.out),
            (std::vector<std::string>{fake.url("/files/a.bin"), fake.url("/files/b.bin"),
                                      fake.url("/files/c.bin"), fake.url("/files/small.txt")}))
      << r.err;
  std::uint64_t sent = 0;
  std::size_t patches = 0;
  for (const Received& q : fake.requests()) {
    EXPECT_TRUE(q.bodyComplete) << q.uploadName();
    sent += q.bodySize;
    patches += q.method == "PATCH";
  }
  EXPECT_GE(sent, bytes);  // the files, and any form framing
  EXPECT_EQ(patches, resumable ? 3u : 0u);
  // 298 KiB at 96 KiB/s: over 3 s, less the first pieces that go at once.
  EXPECT_GE(took.count(), 2.5) << "the cap held nothing back";
}

INSTANTIATE_TEST_SUITE_P(FormsAndResumable, MaxRateShared, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Resumable" : "Forms"; });

// A URL item's download has a cap of the same figure of its own, and its
// upload then takes from the uploads' cap: each of the two takes its time.
TEST(MaxRate, DownloadsHaveACapOfTheirOwn) {
  FakeService fake;
  const std::string content(256 << 10, 'd');
  fake.setResponder([&](const Received& r) -> Answer {
    if (r.method == "GET") return {.body = content, .contentType = "application/octet-stream"};
    return fake.defaultAnswer(r);
  });
  TempDir temp;
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = runProgram({fake.url("/dl/big.bin")}, {{"UPLOAD_IP", fake.url("")},
                                                           {"RAVLO_MAX_RATE", "128k"},
                                                           {"RAVLO_IDLE_TIMEOUT", "1"},
                                                           {"TMPDIR", temp.path},
                                                           {"HTTP_PROXY", ""},
                                                           {"http_proxy", ""}});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(splitLines(r.out).size(), 1u) << r.out;
  EXPECT_TRUE(r.out.starts_with(fake.url("/files/ravlo-upload-"))) << r.out;
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GT(requests[1].bodySize, content.size());
  // 256 KiB down and 256 KiB up, at 128 KiB/s each way: over 4 s.
  EXPECT_GE(took.count(), 3.5) << "a cap held nothing back";
}

}  // namespace
}  // namespace ravlo::test
