/*
 * Runs the store functions on real temporary directories and checks both their results and the
 * entries left on disk. Every Store here has an empty index, so a taken name is found by a failing
 * link() and each listing reads the directory. Most stored files come from a helper that begins,
 * writes and commits an upload; others are planted directly, to give the store entries it did not
 * make itself.
 */
#include "server/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/temp_dir.h"

namespace ravlo::server {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives no fixed order. Hidden names are included, so a leftover
// temporary shows up in a comparison.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the name the content was stored under, or "" on failure. EXPECT is used since ASSERT
// returns without a value and compiles only in void functions.
std::string store(const Store& s, const std::string& name, const std::string& content) {
  auto file = beginUpload(s);
  EXPECT_TRUE(file) << file.error();
  if (!file) return "";
  EXPECT_TRUE(writeUpload(*file, content));
  auto stored = commitUpload(s, *file, name);
  EXPECT_TRUE(stored) << stored.error();
  return stored ? stored->name : "";
}

// Stamps a symbolic link itself, not its target. A failed ASSERT here ends only this helper, not
// the calling test.
void setTime(const std::string& path, time_t sec) {
  timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(StoreTest, OpenCreatesRootAndRemovesTemporaries) {
  test::TempDir dir;
  Store s{.root = dir.file("a/b"), .index = {}};
  ASSERT_TRUE(openStore(s));
  EXPECT_TRUE(fs::is_directory(s.root));

  dir.write("a/b/.upload-Ab12Cd", "half");
  dir.write("a/b/keep.txt", "keep");
  ASSERT_TRUE(openStore(s));
  EXPECT_EQ(entries(s.root), std::vector<std::string>{"keep.txt"});
}

TEST(StoreTest, OpenFailsWhenRootIsAFile) {
  test::TempDir dir;
  dir.write("plain", "x");
  EXPECT_FALSE(openStore(Store{.root = dir.file("plain"), .index = {}}));
}

TEST(StoreTest, CommitNumbersTakenNamesAndLeavesNoTemporary) {
  test::TempDir dir;
  Store s{.root = dir.path, .index = {}};
  EXPECT_EQ(store(s, "a.png", "one"), "a.png");
  EXPECT_EQ(store(s, "a.png", "two"), "a (1).png");
  // Names 0 and 1 both fail with EEXIST, so the third upload lands on number 2.
  EXPECT_EQ(store(s, "a.png", "three"), "a (2).png");
  EXPECT_EQ(dir.read("a.png"), "one");
  EXPECT_EQ(dir.read("a (2).png"), "three");

  auto dropped = beginUpload(s);
  ASSERT_TRUE(dropped);
  ASSERT_TRUE(writeUpload(*dropped, "partial"));
  abandonUpload(*dropped);
  // A space sorts before a dot, which puts "a (1).png" ahead of "a.png".
  EXPECT_EQ(entries(dir.path),
            (std::vector<std::string>{".upload-state", "a (1).png", "a (2).png", "a.png"}));
}

TEST(StoreTest, CommitNeverWritesThroughALink) {
  test::TempDir dir;
  dir.write("outside", "secret");
  ASSERT_TRUE(openStore(Store{.root = dir.file("root"), .index = {}}));
  Store s{.root = dir.file("root"), .index = {}};
  fs::create_symlink(dir.file("outside"), dir.file("root/x.png"));
  // link() does not follow an existing link at the new path but fails with EEXIST, so the name
  // counts as taken.
  EXPECT_EQ(store(s, "x.png", "new"), "x (1).png");
  EXPECT_EQ(dir.read("outside"), "secret");
}

TEST(StoreTest, ListingOrderAndSkippedEntries) {
  test::TempDir dir;
  Store s{.root = dir.file("root"), .index = {}};
  ASSERT_TRUE(openStore(s));
  // The two files of time 2000 are written b first, so a coming first shows that the name breaks
  // the tie.
  for (auto [name, time] :
       {std::pair{"old.txt", 1000}, {"b.txt", 2000}, {"a.txt", 2000}, {"new.txt", 3000}}) {
    dir.write(std::string("root/") + name, name);
    setTime(dir.file(std::string("root/") + name), time);
  }
  dir.write("outside", "secret");
  fs::create_symlink(dir.file("outside"), dir.file("root/link.txt"));
  // Newer than every file, so the link would head the list if it were listed.
  setTime(dir.file("root/link.txt"), 4000);
  ASSERT_EQ(mkfifo(dir.file("root/pipe").c_str(), 0600), 0);
  fs::create_directory(dir.file("root/sub"));
  dir.write("root/.upload-x1y2z3", "temp");
  dir.write("root/bad\x01name", "bad");

  auto files = listFiles(s);
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"new.txt", "a.txt", "b.txt", "old.txt"}));
  EXPECT_EQ((*files)[0].size, 7u);
  EXPECT_EQ((*files)[0].modified.tv_sec, 3000);
}

TEST(StoreTest, OnlyRegularFilesAreOpenedOrRemoved) {
  test::TempDir dir;
  Store s{.root = dir.file("root"), .index = {}};
  ASSERT_TRUE(openStore(s));
  dir.write("outside", "secret");
  dir.write("root/a.txt", "data");
  fs::create_symlink(dir.file("outside"), dir.file("root/link.txt"));
  ASSERT_EQ(mkfifo(dir.file("root/pipe").c_str(), 0600), 0);
  fs::create_directory(dir.file("root/sub"));

  // Opening the pipe would wait for a writer without O_NONBLOCK. Removal answers false for all of
  // these, not an error.
  for (const char* name : {"link.txt", "pipe", "sub", "missing", "../outside", "..", ""}) {
    auto opened = openFile(s, name);
    EXPECT_FALSE(opened) << name;
    auto removed = removeFile(s, name);
    ASSERT_TRUE(removed) << name << ": " << removed.error();
    EXPECT_FALSE(removed.value()) << name;
  }
  EXPECT_EQ(dir.read("outside"), "secret");
  EXPECT_TRUE(fs::is_symlink(dir.file("root/link.txt")));

  auto opened = openFile(s, "a.txt");
  ASSERT_TRUE(opened) << opened.error();
  char buf[16];
  // Asks for 16 bytes where 3 of the 4 remain, so the count is 3.
  auto n = readAt(*opened, buf, sizeof buf, 1);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, n.value()), "ata");
  closeFile(*opened);

  EXPECT_TRUE(removeFile(s, "a.txt").value());
  EXPECT_FALSE(removeFile(s, "a.txt").value());
}

}  // namespace
}  // namespace ravlo::server
