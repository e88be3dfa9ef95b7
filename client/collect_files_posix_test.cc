#include "client/upload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ravlo {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Runs each test inside a fresh scratch directory.
class CollectFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "ravlo-collect-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(old);
    fs::remove_all(dir);
  }
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path().empty() ? "." : p.parent_path());
    std::ofstream(p) << "x";
  }

  fs::path old;
  std::string dir;
};

TEST_F(CollectFilesTest, ItemsInOrder) {
  touch("photos/b.jpg");
  touch("photos/B.jpg");
  touch("photos/a/z.jpg");
  touch("photos/a.txt");
  touch("one.png");
  fs::create_symlink("photos", "link-to-photos");
  fs::create_symlink("../one.png", "photos/c-link.png");
  Lines got = collectFiles({"one.png", "missing.png", "HTTPS://x/y.png", "https://h/p.png",
                            "photos/", "link-to-photos", "one.png", "*.jpg"});
  EXPECT_EQ(got,
            (Lines{"one.png", "https://h/p.png", "photos/B.jpg", "photos/a/z.jpg", "photos/a.txt",
                   "photos/b.jpg", "photos/c-link.png", "link-to-photos", "one.png"}));
}

TEST_F(CollectFilesTest, WalkingTheCurrentDirectoryGivesBareNames) {
  touch("http_server.log");
  touch("sub/a.txt");
  Lines got = collectFiles({"."});
  EXPECT_EQ(got, (Lines{"http_server.log", "sub/a.txt"}));
  EXPECT_TRUE(isURLItem(got[0])) << "a local name starting with http is fetched as a URL";
}

TEST(URLItem, PrefixTest) {
  for (std::string yes : {"http", "https://a/b", "httpd.conf", "http_server.log"})
    EXPECT_TRUE(isURLItem(yes)) << yes;
  for (std::string no : {"", "htt", "HTTP://a/b", "Https://a", "./http.txt"})
    EXPECT_FALSE(isURLItem(no)) << no;
}

}  // namespace
}  // namespace ravlo
