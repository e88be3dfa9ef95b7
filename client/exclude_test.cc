#include "client/exclude.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "client/upload.h"

namespace ravlo {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

#ifdef _WIN32
constexpr bool kFoldsCase = true;
#else
constexpr bool kFoldsCase = false;
#endif

fs::path utf8Path(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}

// A tree of the kinds of files people leave out, in a fresh directory.
class ExcludeTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("ravlo-exclude-" + std::to_string(std::random_device()()));
    for (const std::string& name : kFiles) {
      const fs::path p = root / utf8Path(name);
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << "x";
    }
  }
  void TearDown() override { fs::remove_all(root); }

  // The files a walk of the root keeps with PATTERNS, relative to the root,
  // and what it reports as left out.
  Names kept(const std::string& patterns, Names* excluded = nullptr) {
    auto exclusions = parseExclusions(patterns);
    EXPECT_TRUE(exclusions) << exclusions.error();
    const std::string top = root.string();
    auto relative = [&](std::string path) {
      path = path.substr(top.size() + 1);
      std::replace(path.begin(), path.end(), '\\', '/');
      return path;
    };
    Names files =
        collectFiles({top}, nullptr, nullptr, nullptr, *exclusions, [&](const std::string& at) {
          if (excluded != nullptr) excluded->push_back(relative(at));
        });
    for (std::string& f : files) f = relative(f);
    std::sort(files.begin(), files.end());
    return files;
  }

  // In byte order, as a walk finds them.
  static inline const Names kFiles = {
      ".git/HEAD",      ".git/objects/ab/cd", "Thumbs.db",      "a.txt",
      "build/keep.txt", "build/out.bin",      "desktop.ini",    "docs/img/THUMBS.DB",
      "docs/img/x.png", "docs/readme.md",     "src/.git/HEAD",  "src/build/out.bin",
      "src/main.cc",    "src/main.o",         "报告/季度.xlsx",
  };
  // Every file but those in GONE.
  static Names allBut(const Names& gone) {
    Names out;
    for (const std::string& f : kFiles) {
      if (std::find(gone.begin(), gone.end(), f) == gone.end()) out.push_back(f);
    }
    return out;
  }

  fs::path root;
};

TEST_F(ExcludeTreeTest, PatternsAgainstATree) {
  const Names thumbs = kFoldsCase ? Names{"Thumbs.db", "docs/img/THUMBS.DB"} : Names{"Thumbs.db"};
  const struct {
    std::string patterns;
    Names gone;
  } cases[] = {
      {"", {}},
      {";;", {}},
      {"Thumbs.db", thumbs},
      // A directory pattern at any depth; the directory is not entered.
      {".git/", {".git/HEAD", ".git/objects/ab/cd", "src/.git/HEAD"}},
      {"*.o;desktop.ini", {"src/main.o", "desktop.ini"}},
      // With a "/" the pattern starts at the directory argument.
      {"/build/", {"build/keep.txt", "build/out.bin"}},
      {"src/build/", {"src/build/out.bin"}},
      {"build/", {"build/keep.txt", "build/out.bin", "src/build/out.bin"}},
      {"build/*.bin", {"build/out.bin"}},
      {"src/*.cc", {"src/main.cc"}},
      // "*" stays within one element, "**" crosses them.
      {"docs/*", {"docs/readme.md"}},
      {"docs/**", {"docs/img/THUMBS.DB", "docs/img/x.png", "docs/readme.md"}},
      {"**/*.png", {"docs/img/x.png"}},
      {"**/HEAD", {".git/HEAD", "src/.git/HEAD"}},
      {"**/img/", {"docs/img/THUMBS.DB", "docs/img/x.png"}},
      // Without a trailing "/" a pattern matches files only.
      {"build", {}},
      {"?.txt", {"a.txt"}},
      {"季度.*", {"报告/季度.xlsx"}},
      {"报告/", {"报告/季度.xlsx"}},
      {"[ab].txt", {"a.txt"}},
      {"A.TXT", kFoldsCase ? Names{"a.txt"} : Names{}},
      {"DOCS/",
       kFoldsCase ? Names{"docs/img/THUMBS.DB", "docs/img/x.png", "docs/readme.md"} : Names{}},
      {"*", kFiles},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept(c.patterns), allBut(c.gone)) << "RAVLO_EXCLUDE=" << c.patterns;
  }
}

// A left-out directory is reported once, not file by file; a file named as
// an argument is never left out.
TEST_F(ExcludeTreeTest, ReportsWhatWasLeftOut) {
  Names excluded;
  EXPECT_EQ(kept(".git/;*.o", &excluded),
            allBut({".git/HEAD", ".git/objects/ab/cd", "src/.git/HEAD", "src/main.o"}));
  EXPECT_EQ(excluded, (Names{".git", "src/.git", "src/main.o"}));

  auto exclusions = parseExclusions("*.o");
  ASSERT_TRUE(exclusions);
  const std::string named = (root / "src" / "main.o").string();
  EXPECT_EQ(collectFiles({named}, nullptr, nullptr, nullptr, *exclusions), Names{named});
}

TEST(Exclude, PatternsRefused) {
  for (const char* list :
       {"a\\b", "build\\", "a//b", "/", "//", "a;/;b", "./a", "a/../b", "a/./"}) {
    auto parsed = parseExclusions(list);
    EXPECT_FALSE(parsed) << list;
  }
  auto parsed = parseExclusions("ok;a//b");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "pattern \"a//b\" has an empty path element");
}

}  // namespace
}  // namespace ravlo
