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

TEST(Log, LinesFromOutsideStayOneInertLine) {
  // A forged second line, a title set by OSC 0, a reversed extension, and a
  // walk warning about a file name with a line feed and ESC in it.
  EXPECT_EQ(captureOut([] { Println("/files/a\r\nhttp://127.0.0.1/files/fake"); }),
            "/files/a\\r\\nhttp://127.0.0.1/files/fake\n");
  EXPECT_EQ(captureOut([] { Println("\x1b]0;PWNED\a拒绝"); }), "\\x1b]0;PWNED\\x07拒绝\n");
  EXPECT_EQ(captureOut([] { Printf("%s%s", "http://h", "/files/rlo\u202etxt.exe"); }),
            "http://h/files/rlo\\u202etxt.exe\n");
  EXPECT_EQ(captureOut([] { Printf("警告: 遍历 %s 出错: %v", "d/x\n\x1b[2J", "denied"); }),
            "警告: 遍历 d/x\\n\\x1b[2J 出错: denied\n");
  // Result lines keep no colour or link either: a link could hide where an
  // address points.
  EXPECT_EQ(captureOut([] { Println("\x1b]8;;http://evil/\x1b\\ok\x1b[0m"); }),
            "\\x1b]8;;http://evil/\\x1b\\ok\\x1b[0m\n");
}

}  // namespace
}  // namespace ravlo::log
