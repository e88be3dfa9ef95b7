#include "client/report.h"

#include <gtest/gtest.h>

namespace ravlo {
namespace {

// Item names and failure texts are shown as the result lines show them: a
// name can't add a line or drive the terminal.
TEST(FailureSummary, EscapedAsResultLines) {
  Failure failure{FailureKind::kRefused, 200, {"bad\x1b[2Jname", "second\tline"}};
  EXPECT_EQ(failure.shownText(), "bad\\x1b[2Jname\nsecond\\tline");
  EXPECT_EQ(failureSummary(3, {{"a\nb.txt", failure.shownText()}}),
            "\n1/3 项失败:\n  a\\nb.txt: bad\\x1b[2Jname\n    second\\tline\n");
}

}  // namespace
}  // namespace ravlo
