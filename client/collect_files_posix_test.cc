/*
 * Checks, on a real directory tree, how collectFiles turns arguments into items and how isURLItem
 * tells a URL from a local name. The fixture makes a scratch directory the process's current one,
 * so its tests can pass and expect relative paths. The URL cases touch no files and do without the
 * fixture.
 */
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
    // mkdtemp writes the final name over the X's in place, hence the writable buffer.
    dir = mkdtemp(pattern.data());
    fs::current_path(dir);
  }
  void TearDown() override {
    // Step out first, so that the current directory isn't the one being removed.
    fs::current_path(old);
    fs::remove_all(dir);
  }
  static void touch(const fs::path& p) {
    // A bare name such as "one.png" has an empty parent path, so "." takes its place.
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
  fs::create_symlink("photos/a", "link-to-a");
  fs::create_symlink("../one.png", "photos/c-link.png");
  fs::create_symlink("..", "photos/a/up");  // a link inside the tree stays one item
  Lines got = collectFiles({"one.png", "missing.png", "HTTPS://x/y.png", "https://h/p.png",
                            "photos/", "link-to-a", "one.png", "*.jpg"});
  // Names are ordered within each directory, not as whole paths: "a" comes before "a.txt",
  // although "photos/a.txt" sorts before "photos/a/z.jpg" as a string.
  EXPECT_EQ(got, (Lines{"one.png", "HTTPS://x/y.png", "https://h/p.png", "photos/B.jpg",
                        "photos/a/up", "photos/a/z.jpg", "photos/a.txt", "photos/b.jpg",
                        "photos/c-link.png", "link-to-a/up", "link-to-a/z.jpg", "one.png"}));
}

TEST_F(CollectFilesTest, WalkingTheCurrentDirectoryGivesBareNames) {
  touch("http_server.log");
  touch("sub/a.txt");
  Lines got = collectFiles({"."});
  EXPECT_EQ(got, (Lines{"http_server.log", "sub/a.txt"}));
  EXPECT_FALSE(isURLItem(got[0])) << "a local name starting with http is a file";
}

TEST(URLItem, SchemeAndSlashesMakeAURL) {
  for (std::string yes : {"http://a/b", "https://a/b", "HTTP://a/b", "Https://a", "ftp://h/x",
                          "svn+ssh://h/x", "ab://x"})
    EXPECT_TRUE(isURLItem(yes)) << yes;
  for (std::string no :
       {"", "http", "httpd.conf", "http_server.log", "./httpdocs/", "http:/x", "http:x", "C://x",
        "C:\\x", "C:/x", "1ab://x", "a b://x", "./x://y", "://x"})
    EXPECT_FALSE(isURLItem(no)) << no;
}

}  // namespace
}  // namespace ravlo
