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
    writeOut("lost\n");  // returns despite the error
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

}  // namespace
}  // namespace ravlo::os
