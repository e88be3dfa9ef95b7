#include "os/console.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ravlo::os {
namespace {

// Points standard stream FD at a new pipe for the life of the object.
class Redirect {
 public:
  explicit Redirect(int fd) : fd_(fd) {
    EXPECT_EQ(pipe(ends_), 0);
    std::fflush(nullptr);  // nothing buffered earlier may land in the pipe
    saved_ = dup(fd);
    dup2(fd == STDIN_FILENO ? ends_[0] : ends_[1], fd);
  }
  ~Redirect() {
    dup2(saved_, fd_);
    close(saved_);
    closeRead();
    closeWrite();
  }
  int readEnd() const { return ends_[0]; }
  int writeEnd() const { return ends_[1]; }
  void closeRead() {
    if (ends_[0] >= 0) close(ends_[0]);
    ends_[0] = -1;
  }
  void closeWrite() {
    if (ends_[1] >= 0) close(ends_[1]);
    ends_[1] = -1;
  }
  // Ends the copy of the pipe left on the standard stream, then reads all.
  std::string drain() {
    dup2(saved_, fd_);
    closeWrite();
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(ends_[0], buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fd_;
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(Console, WritesReachTheirStreams) {
  {
    Redirect out(STDOUT_FILENO);
    writeOut("表格\n");
    writeOut("");
    EXPECT_EQ(out.drain(), "表格\n");
  }
  {
    Redirect err(STDERR_FILENO);
    writeErr("Error: x\n");
    EXPECT_EQ(err.drain(), "Error: x\n");
  }
}

TEST(Console, LongWriteGoesOutWhole) {
  const std::string text(300000, 'x');  // larger than a pipe's buffer
  Redirect out(STDOUT_FILENO);
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.size() < text.size()) {
      const ssize_t n = read(out.readEnd(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  writeOut(text);
  reader.join();
  EXPECT_EQ(got.size(), text.size());
}

TEST(Console, WriteToClosedPipeIsIgnored) {
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  {
    Redirect out(STDOUT_FILENO);
    out.closeRead();
    writeOut(std::string(300000, 'x'));  // more than a pipe holds: fails at once
  }
  // The process lives on, standard output works again, and nothing of the
  // failed write is held back to come out later.
  {
    Redirect out(STDOUT_FILENO);
    writeOut("after\n");
    EXPECT_EQ(out.drain(), "after\n");
  }
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(Console, ReadInUntilEnd) {
  Redirect in(STDIN_FILENO);
  ASSERT_EQ(write(in.writeEnd(), "1 2\n", 4), 4);
  in.closeWrite();
  char buf[16];
  EXPECT_EQ(readIn(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "1 2\n");
  EXPECT_EQ(readIn(buf, sizeof buf), 0u);
}

// One sequence, since the input buffer lives for the whole process. The
// input is written from a thread, so that it may exceed the pipe's buffer.
TEST(Console, ReadLineTrimsAcrossTheBufferAndAtTheEnd) {
  const std::string longLine(10000, 'x');
  const std::string input = "  n \r\n\tq\u3000\u00a0\n\n" + longLine + "\nlast without newline";
  Redirect in(STDIN_FILENO);
  std::thread writer([fd = dup(in.writeEnd()), &input] {
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = write(fd, input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  in.closeWrite();
  using Line = std::optional<std::string>;
  EXPECT_EQ(readLineOrEnd(), Line("n"));
  EXPECT_EQ(readLineOrEnd(), Line("q"));
  EXPECT_EQ(readLineOrEnd(), Line(""));
  EXPECT_EQ(readLineOrEnd(), Line(longLine));
  EXPECT_EQ(readLineOrEnd(), Line("last without newline"));
  EXPECT_EQ(readLineOrEnd(), std::nullopt);
  EXPECT_EQ(readLineOrEnd(), std::nullopt);
  writer.join();
}

}  // namespace
}  // namespace ravlo::os
