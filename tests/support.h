// Small helpers shared by the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/reply.h"
#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/temp_dir.h"

namespace ravlo::test {

// The cause libcurl (built with OpenSSL) gives when a service's certificate
// was issued by a CA the program does not trust, as makeTestCertificates'
// is until its CA file is given.
inline constexpr std::string_view kUntrustedCause =
    "SSL certificate problem: unable to get local issuer certificate";

// TEXT split into its lines, without line feeds.
std::vector<std::string> splitLines(std::string_view text);

// The lines of TEXT in sorted order, for output whose order follows
// completion order.
std::vector<std::string> sortedLines(std::string_view text);

// A remote listing held by a fake service: GET answers pages of FILES from
// the page and page_size of the query (PAGE_SIZE_OVERRIDE, when set, is
// used and reported instead); DELETE removes the named file and answers
// {"code":0}, or a failed entry naming it when it is not listed.
struct FakeListing {
  std::vector<fileItem> files;
  long long pageSizeOverride = 0;

  Answer answer(const Received& request);
};

// A fake service, a scratch directory and the program's own temporary
// directory, for tests that run the built program against them.
class FakeServiceTest : public ::testing::Test {
 protected:
  // Runs the built program with ARGS and the variables of EXTRA added, INPUT
  // on its standard input.
  ProcessResult run(const std::vector<std::string>& args, const EnvList& extra,
                    const std::string& input = "");

  FakeService fake;
  TempDir dir;
  TempDir temp;
};

// FileItem records named f1 .. fN with fixed sizes and times.
std::vector<fileItem> numberedFiles(int n);

// Holds the replies to a batch of TOTAL requests in waves of WIDTH: each
// reply waits until every request of its wave has arrived, so a client that
// keeps WIDTH requests in flight fills each wave however slowly its threads
// start, and one that keeps more has more than WIDTH in flight at once. A
// wave still short at the limit is given up, and every wait after it.
class Waves {
 public:
  Waves(int total, int width, std::chrono::seconds limit = std::chrono::seconds(30))
      : total_(total), width_(width), limit_(limit) {}

  // Counts a request in and waits for the rest of its wave; called by the
  // fake's responder.
  void hold();
  // "" when every wave filled; else how far the first short one got.
  std::string shortfall() const;

 private:
  const int total_, width_;
  const std::chrono::seconds limit_;
  mutable std::mutex mutex_;
  std::condition_variable arrival_;
  int arrived_ = 0;
  std::string shortfall_;
};

}  // namespace ravlo::test
