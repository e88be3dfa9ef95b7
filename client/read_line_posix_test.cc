#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "client/listing.h"

namespace ravlo {
namespace {

// Feeds INPUT to standard input through a pipe from a writer thread, so that
// inputs larger than the pipe's buffer work too.
void feedStdin(const std::string& input) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_GE(dup2(fds[0], 0), 0);
  close(fds[0]);
  std::thread([fd = fds[1], input] {
    for (std::size_t at = 0; at < input.size();) {
      ssize_t n = write(fd, input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fd);
  }).detach();
}

// One sequence, since the input buffer lives for the whole process.
TEST(ReadLine, LinesTrimmedAcrossTheBufferAndAtTheEnd) {
  const std::string longLine(10000, 'x');
  feedStdin("  n \r\n\tq\u3000\u00a0\n\n" + longLine + "\nlast without newline");
  EXPECT_EQ(readLine(), "n");
  EXPECT_EQ(readLine(), "q");
  EXPECT_EQ(readLine(), "");
  EXPECT_EQ(readLine(), longLine);
  EXPECT_EQ(readLineOrEnd(), std::optional<std::string>("last without newline"));
  EXPECT_EQ(readLineOrEnd(), std::nullopt);
  EXPECT_EQ(readLine(), "");
}

}  // namespace
}  // namespace ravlo
