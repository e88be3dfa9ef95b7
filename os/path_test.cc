#include "os/path.h"

#include <gtest/gtest.h>

namespace ravlo::os {
namespace {

struct Case {
  const char* in;
  const char* want;
};

TEST(CleanPath, Posix) {
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"a//b/./c", "a/b/c"},
      {"a/b/", "a/b"},
      {"./a.txt", "a.txt"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"..", ".."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"/", "/"},
      {"//a//", "/a"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"a\\b", "a\\b"},  // a backslash is an ordinary character here
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in, PathStyle::kPosix), c.want) << c.in;
}

TEST(CleanPath, Windows) {
  const Case cases[] = {
      {"", "."},
      {"a/b\\c", "a\\b\\c"},
      {"a\\\\b\\.\\c\\", "a\\b\\c"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\..\\a", "\\a"},
      {"C:", "C:"},
      {"c:/x/../y", "c:\\y"},
      {"C:\\..", "C:\\"},
      {"C:a\\..", "C:."},
      {"C:..\\a", "C:..\\a"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"//srv/share/x/./y/..", "\\\\srv\\share\\x"},
      {"\\\\srv\\share\\..\\..", "\\\\srv\\share\\"},
      {"\\\\srv", "\\srv"},  // no share: not a volume name
      // A relative first element that reads as a drive stays relative.
      {".\\c:x", ".\\c:x"},
      {"a\\..\\c:x", ".\\c:x"},
      {".\\n:.\\:", ".\\n:.\\:"},
      {"c:.\\d:x", "c:d:x"},
  };
  for (const Case& c : cases) {
    const std::string once = cleanPath(c.in, PathStyle::kWindows);
    EXPECT_EQ(once, c.want) << c.in;
    EXPECT_EQ(cleanPath(once, PathStyle::kWindows), once) << c.in;
  }
}

TEST(JoinPath, BothStyles) {
  struct JoinCase {
    const char* dir;
    const char* name;
    const char* posix;
    const char* windows;
  };
  const JoinCase cases[] = {
      {".", "a.txt", "a.txt", "a.txt"},
      {"photos", "a.jpg", "photos/a.jpg", "photos\\a.jpg"},
      {"photos/", "a.jpg", "photos/a.jpg", "photos\\a.jpg"},
      {"a/b", "..", "a", "a"},
      {"..", "x", "../x", "..\\x"},
      {"/", "x", "/x", "\\x"},
      {"", "x", "x", "x"},
      {"d", "", "d", "d"},
      {"C:\\d", "x", "C:\\d/x", "C:\\d\\x"},
      // A bare drive names its current directory, not its root.
      {"C:", "x", "C:/x", "C:x"},
      {"C:", "\\x", "C:/\\x", "C:\\x"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(joinPath(c.dir, c.name, PathStyle::kPosix), c.posix) << c.dir << " + " << c.name;
    EXPECT_EQ(joinPath(c.dir, c.name, PathStyle::kWindows), c.windows) << c.dir << " + " << c.name;
  }
}

TEST(BaseName, Posix) {
  const Case cases[] = {
      {"", "."},
      {"a.txt", "a.txt"},
      {"dir/", "dir"},
      {"/a/b.txt", "b.txt"},
      {"///", "/"},
      {"a//", "a"},
      {"C:\\x\\a.png", "C:\\x\\a.png"},
      {"http://h", "h"},
      {"http://h/p/pic.png?w=200", "pic.png?w=200"},
  };
  for (const Case& c : cases) EXPECT_EQ(baseName(c.in, PathStyle::kPosix), c.want) << c.in;
}

// The upload file name uses Windows rules on every host.
TEST(BaseName, Windows) {
  const Case cases[] = {
      {"C:\\photos\\a.png", "a.png"},
      {"a\\b.txt", "b.txt"},
      {"\\\\srv\\share\\x.txt", "x.txt"},
      {"dir/", "dir"},
      {"a/b\\c.txt", "c.txt"},
      {"dir\\\\", "dir"},
      {"C:a.txt", "a.txt"},
      {"C:", "."},
      {"\\\\srv\\share", "."},
      {"\\/\\", "\\"},
      {"", "."},
      {"照片\\图 1.png", "图 1.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(baseName(c.in, PathStyle::kWindows), c.want) << c.in;
}

}  // namespace
}  // namespace ravlo::os
