// Small helpers shared by the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "client/reply.h"
#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/temp_dir.h"

namespace ravlo::test {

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

}  // namespace ravlo::test
