/*
 * Checks fitFileName for both path styles on any host, as the style is passed explicitly. A table
 * pairs each name and limit with the expected result.
 */
#include "os/filename.h"

#include <gtest/gtest.h>

namespace ravlo::os {
namespace {

TEST(FitFileName, ReplacesWhatTheSystemRefusesAndCutsAtCharacters) {
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600: 4 bytes, 2 UTF-16 units
  // The NUL case passes a length, since a plain literal would end there. With limit 3 on Windows,
  // "a" takes 1 unit and the face 2, so "b" is dropped; with limit 2 the face goes too. Invalid
  // bytes count one unit each and are copied unchanged.
  const struct {
    std::string name;
    std::size_t limit;
    PathStyle style;
    std::string want;
  } cases[] = {
      {"pic.png?w=200#top", 255, PathStyle::kPosix, "pic.png?w=200#top"},
      {"报告 a*b.pdf", 255, PathStyle::kWindows, "报告 a_b.pdf"},
      {"a<b>c:d\"e/f\\g|h?i*j", 255, PathStyle::kWindows, "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there\x1f.txt", 255, PathStyle::kWindows, "tab_here_.txt"},
      {"tab\there\x1f.txt", 255, PathStyle::kPosix, "tab\there\x1f.txt"},
      {std::string("a/b\0c", 5), 255, PathStyle::kPosix, "a_b_c"},
      {"a:b", 255, PathStyle::kPosix, "a:b"},
      // Cutting: bytes on POSIX, UTF-16 units on Windows, never inside a character.
      {"abcdef", 4, PathStyle::kPosix, "abcd"},
      {"ab中", 5, PathStyle::kPosix, "ab中"},
      {"ab中", 4, PathStyle::kPosix, "ab"},
      {"中中中", 3, PathStyle::kWindows, "中中中"},
      {"a" + face + "b", 3, PathStyle::kWindows, "a" + face},
      {"a" + face + "b", 2, PathStyle::kWindows, "a"},
      {"a" + face + "b", 5, PathStyle::kPosix, "a" + face},
      {"\xFF\xFEok", 3, PathStyle::kWindows, "\xFF\xFEo"},
      {"", 10, PathStyle::kWindows, ""},
  };
  for (const auto& c : cases) {
    // The message identifies the failing row.
    EXPECT_EQ(fitFileName(c.name, c.limit, c.style), c.want)
        << c.name << " limit " << c.limit << (c.style == PathStyle::kPosix ? " posix" : " windows");
  }
}

}  // namespace
}  // namespace ravlo::os
