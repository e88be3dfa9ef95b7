#include "os/match.h"

#include <gtest/gtest.h>

#include "base/wildcard.h"

namespace ravlo::os {
namespace {

#ifdef _WIN32
constexpr bool kFoldsCase = true;
#else
constexpr bool kFoldsCase = false;
#endif

// The platform's matcher and the one written for systems without one follow
// the same rule, so a pattern means the same on every platform.
TEST(Match, AgreesWithTheWildcardRule) {
  const char* names[] = {"Thumbs.db", "thumbs.DB", ".git", "a.tmp", "a.TMP",    "文.txt",
                         "文字.txt",  "b.txt",     "[ab",  "a\\b",  "\xff\xfe", ""};
  const char* patterns[] = {"Thumbs.db", "*",        "*.tmp", "*.TMP",  "?.txt", "??.txt",
                            "[ab].txt",  "[!a].txt", "[ab",   "a\\*",   "\xff?", ".*",
                            "*[文]*",    "[a-c]*",   "[]]",   "T*s.?b", "?"};
  for (const char* p : patterns) {
    for (const char* n : names) {
      EXPECT_EQ(matchElement(p, n), wildcardMatch(p, n, kFoldsCase)) << p << " " << n;
    }
  }
  EXPECT_EQ(matchElement("thumbs.db", "Thumbs.db"), kFoldsCase);
  EXPECT_TRUE(matchElement("?.txt", "文.txt"));
}

}  // namespace
}  // namespace ravlo::os
