/*
 * Checks cleanPath, joinPath and baseName against tables of inputs and wanted results. Because the
 * style is an argument, the Windows rows run on every host too. A loop under each table makes the
 * calls and prints the input on a mismatch, so a new rule needs a new row rather than a new test.
 */
#include "os/path.h"

#include <gtest/gtest.h>

namespace ravlo::os {
namespace {

struct Case {
  PathStyle style;
  const char* in;
  const char* want;
};

constexpr PathStyle P = PathStyle::kPosix, W = PathStyle::kWindows;

// Cleaned once and again, a path stays the same.
TEST(CleanPath, BothStyles) {
  // Two Windows rows traced: in C:a\.. the volume C: is kept, a and .. cancel, and with no root a
  // dot stands for the empty rest, giving C:. as the result. C:\.. has a root, which stays, so no
  // dot is added.
  const Case cases[] = {
      {P, "", "."},
      {P, ".", "."},
      {P, "a//b/./c", "a/b/c"},
      {P, "a/b/", "a/b"},
      {P, "./a.txt", "a.txt"},
      {P, "a/../b", "b"},
      {P, "a/..", "."},
      {P, "..", ".."},
      {P, "../../a", "../../a"},
      {P, "a/../../b", "../b"},
      {P, "/", "/"},
      {P, "//a//", "/a"},
      {P, "/../a", "/a"},
      {P, "/a/b/../../..", "/"},
      {P, "a\\b", "a\\b"},  // a backslash is an ordinary character here
      {W, "", "."},
      {W, "a/b\\c", "a\\b\\c"},
      {W, "a\\\\b\\.\\c\\", "a\\b\\c"},
      {W, "a\\..\\..\\b", "..\\b"},
      {W, "\\..\\a", "\\a"},
      {W, "C:", "C:"},
      {W, "c:/x/../y", "c:\\y"},
      {W, "C:\\..", "C:\\"},
      {W, "C:a\\..", "C:."},
      {W, "C:..\\a", "C:..\\a"},
      {W, "\\\\srv\\share", "\\\\srv\\share"},
      {W, "//srv/share/x/./y/..", "\\\\srv\\share\\x"},
      {W, "\\\\srv\\share\\..\\..", "\\\\srv\\share\\"},
      {W, "\\\\srv", "\\srv"},  // no share: not a volume name
      // A relative first element that reads as a drive stays relative.
      {W, ".\\c:x", ".\\c:x"},
      {W, "a\\..\\c:x", ".\\c:x"},
      {W, ".\\n:.\\:", ".\\n:.\\:"},
      {W, "c:.\\d:x", "c:d:x"},
  };
  for (const Case& c : cases) {
    const std::string once = cleanPath(c.in, c.style);
    EXPECT_EQ(once, c.want) << c.in;
    EXPECT_EQ(cleanPath(once, c.style), once) << c.in;
  }
}

TEST(JoinPath, BothStyles) {
  // One pair of parts with the wanted result in each style, so a row shows where they differ: C:
  // is an ordinary name in POSIX style and a drive in Windows style.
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

// Windows rules (W) name the uploaded file on every host.
TEST(BaseName, BothStyles) {
  // The volume goes before the last element is looked for: C:a.txt leaves a.txt, while C: and
  // \\srv\share leave nothing and give a dot. Paths of separators alone are used up before that
  // step and give one separator.
  const Case cases[] = {
      {P, "", "."},
      {P, "a.txt", "a.txt"},
      {P, "dir/", "dir"},
      {P, "/a/b.txt", "b.txt"},
      {P, "///", "/"},
      {P, "a//", "a"},
      {P, "C:\\x\\a.png", "C:\\x\\a.png"},
      {P, "http://h", "h"},
      {P, "http://h/p/pic.png?w=200", "pic.png?w=200"},
      {W, "C:\\photos\\a.png", "a.png"},
      {W, "a\\b.txt", "b.txt"},
      {W, "\\\\srv\\share\\x.txt", "x.txt"},
      {W, "dir/", "dir"},
      {W, "a/b\\c.txt", "c.txt"},
      {W, "dir\\\\", "dir"},
      {W, "C:a.txt", "a.txt"},
      {W, "C:", "."},
      {W, "\\\\srv\\share", "."},
      {W, "\\/\\", "\\"},
      {W, "", "."},
      {W, "照片\\图 1.png", "图 1.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(baseName(c.in, c.style), c.want) << c.in;
}

}  // namespace
}  // namespace ravlo::os
