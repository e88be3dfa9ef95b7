#include "log/log.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <functional>

namespace ravlo::log {
namespace {

// What FN writes to standard output.
std::string captureOut(const std::function<void()>& fn) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  std::fflush(nullptr);
  const int saved = dup(STDOUT_FILENO);
  dup2(ends[1], STDOUT_FILENO);
  close(ends[1]);
  fn();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(ends[0]);
  return out;
}

TEST(Log, PrintfWritesOneFormattedLine) {
  const std::string error = "lstat photos/x: Permission denied";
  EXPECT_EQ(captureOut([&] { Printf("警告: 遍历 %s 出错: %v", "photos/x", error); }),
            "警告: 遍历 photos/x 出错: lstat photos/x: Permission denied\n");
  EXPECT_EQ(captureOut([] { Printf("%3d|%-*s|", 7, 4, "ab"); }), "  7|ab  |\n");
  EXPECT_EQ(captureOut([] { Printf("100%% 完成"); }), "100% 完成\n");
}

TEST(Log, PrintlnAddsOnlyALineFeed) {
  EXPECT_EQ(captureOut([] { Println(""); }), "\n");
  EXPECT_EQ(captureOut([] { Println("没有找到可上传的文件"); }), "没有找到可上传的文件\n");
  EXPECT_EQ(captureOut([] { Println("50% %s"); }), "50% %s\n");  // not a format
}

}  // namespace
}  // namespace ravlo::log
