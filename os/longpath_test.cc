/*
 * Checks extendedLengthPath on plain strings, without touching the file system.
 */
#include "os/longpath.h"

#include <gtest/gtest.h>

namespace ravlo::os {
namespace {

TEST(ExtendedLengthPath, DrivesAndSharesGetThePrefixOthersStay) {
  // "C:relative" has no backslash after the colon, so it depends on the drive's current directory
  // and must stay unchanged, as must paths already prefixed.
  const struct {
    std::string path, want;
  } cases[] = {
      {"C:\\a\\b.txt", "\\\\?\\C:\\a\\b.txt"},
      {"z:\\", "\\\\?\\z:\\"},
      {"\\\\server\\share\\dir\\f", "\\\\?\\UNC\\server\\share\\dir\\f"},
      {"\\\\?\\C:\\already", "\\\\?\\C:\\already"},
      {"\\\\?\\UNC\\s\\x", "\\\\?\\UNC\\s\\x"},
      {"\\\\.\\pipe\\p", "\\\\.\\pipe\\p"},
      {"relative\\path", "relative\\path"},
      {"C:relative", "C:relative"},
      {"\\rooted", "\\rooted"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extendedLengthPath(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace ravlo::os
