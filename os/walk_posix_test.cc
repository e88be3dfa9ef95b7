/*
 * Runs walkTree over a real temporary tree and compares the paths and error texts it reports,
 * order included. The fixture builds a fresh tree for each test, and walk() gathers both callbacks
 * into two vectors, so that a whole walk compares as one value. The last test calls walkTree in a
 * forked child instead, which can only hand its results back as text.
 */
#include "os/walk.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ravlo::os {
namespace {

struct Walked {
  std::vector<std::string> files;
  std::vector<std::string> errors;  // "path | error"
};

Walked walk(const std::string& root,
            const std::function<void(const std::string&)>& onEach = nullptr) {
  Walked w;
  walkTree(
      root,
      [&](const std::string& path, const FileInfo&) {
        w.files.push_back(path);
        // Runs while the walk is still under way, so a test can change the tree between two
        // visits.
        if (onEach) onEach(path);
      },
      [&](const std::string& path, const std::string& error) {
        w.errors.push_back(path + " | " + error);
      });
  return w;
}

// A tree in a fresh directory:
//   B  a/sub/y  a/z.txt  a.txt  empty/  link-dir -> a  link-file -> a.txt  pipe
class WalkTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/ravlo-walk-test-XXXXXX";
    // mkdtemp fills in the X's in place, so the path is copied to root_ only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // mkdtemp gives mode 0700, which would keep the child that has given up root's rights out of
    // the tree.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    for (const char* dir : {"a", "a/sub", "empty"}) ASSERT_EQ(mkdir(at(dir).c_str(), 0755), 0);
    for (const char* file : {"B", "a/sub/y", "a/z.txt", "a.txt"}) std::ofstream(at(file)) << "x";
    // A relative target resolves against the link's own directory, here root_.
    ASSERT_EQ(symlink("a", at("link-dir").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", at("link-file").c_str()), 0);
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0644), 0);
  }
  void TearDown() override {
    // Mode 0 would keep an ordinary user from emptying "locked", and the tree would stay behind.
    // In tests without that directory the call just fails.
    chmod(at("locked").c_str(), 0755);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string at(const std::string& rel) const { return root_ + "/" + rel; }

  std::string root_;
};

TEST_F(WalkTest, DepthFirstInByteOrderWithoutFollowingLinks) {
  // The root's trailing slash must not be doubled in the reported paths. "B" comes first because
  // 0x42 is below 0x61, and "a" sorts before "a.txt", so everything below "a" precedes that file.
  Walked w = walk(root_ + "/");
  const std::vector<std::string> want = {at("B"),     at("a/sub/y"),  at("a/z.txt"),
                                         at("a.txt"), at("link-dir"), at("link-file"),
                                         at("pipe")};
  EXPECT_EQ(w.files, want);
  EXPECT_TRUE(w.errors.empty());
}

TEST_F(WalkTest, DotGivesBareNames) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(at("a").c_str()), 0);
  Walked dot = walk(".");
  Walked sub = walk("sub/");
  // The working directory belongs to the whole process, so it is restored before any result is
  // checked.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(dot.files, (std::vector<std::string>{"sub/y", "z.txt"}));
  EXPECT_EQ(sub.files, (std::vector<std::string>{"sub/y"}));
}

TEST_F(WalkTest, RootIsExaminedThroughLinks) {
  struct Case {
    std::string root;
    std::vector<std::string> files;
    std::vector<std::string> errors;
  };
  // An error names the call that failed: "stat" here, since the root is followed, but "lstat" for
  // an entry below it.
  const Case cases[] = {
      {at("a.txt"), {at("a.txt")}, {}},
      // A link to a directory given as the root is walked.
      {at("link-dir"), {at("link-dir/sub/y"), at("link-dir/z.txt")}, {}},
      {at("link-file"), {at("link-file")}, {}},
      {at("pipe"), {at("pipe")}, {}},
      {at("empty"), {}, {}},
      {at("none"), {}, {at("none") + " | stat " + at("none") + ": No such file or directory"}},
  };
  for (const Case& c : cases) {
    Walked w = walk(c.root);
    EXPECT_EQ(w.files, c.files) << c.root;
    EXPECT_EQ(w.errors, c.errors) << c.root;
  }
}

TEST_F(WalkTest, EntryVanishingAfterListingIsReportedAndSkipped) {
  // "a" is listed with its siblings, then removed before it is examined.
  Walked w = walk(root_, [&](const std::string& path) {
    std::error_code ec;
    // "B" is visited first, when the names in the root have already been read.
    if (path == at("B")) std::filesystem::remove_all(at("a"), ec);
  });
  const std::vector<std::string> want = {at("B"), at("a.txt"), at("link-dir"), at("link-file"),
                                         at("pipe")};
  EXPECT_EQ(w.files, want);
  EXPECT_EQ(w.errors, (std::vector<std::string>{at("a") + " | lstat " + at("a") +
                                                ": No such file or directory"}));
}

// Root reads every directory, so the walk runs in a child that gives up
// root's rights first; the child reports what it saw through a pipe.
TEST_F(WalkTest, UnreadableDirectoryContributesNothing) {
  ASSERT_EQ(mkdir(at("locked").c_str(), 0755), 0);
  std::ofstream(at("locked/hidden")) << "x";
  // Cleared only after "hidden" is written, since an ordinary user could not create a file in it
  // any more.
  ASSERT_EQ(chmod(at("locked").c_str(), 0), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // The group goes first: once the user is changed, the process may no longer change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string report;
    walkTree(
        root_, [&](const std::string& path, const FileInfo&) { report += "F " + path + "\n"; },
        [&](const std::string& path, const std::string& error) {
          report += "E " + path + " | " + error + "\n";
        });
    const bool written =
        write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    // _exit skips the exit handlers and stdio buffers the child inherited from the test process.
    _exit(written ? 0 : 4);
  }
  // While the parent held this end open, the read loop would never see the end of the data.
  close(fds[1]);
  std::string report;
  char buf[4096];
  // Drained before waitpid, as a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // One text for both callbacks also shows where the error falls: "locked" sorts between
  // "link-file" and "pipe".
  const std::string want = "F " + at("B") + "\nF " + at("a/sub/y") + "\nF " + at("a/z.txt") +
                           "\nF " + at("a.txt") + "\nF " + at("link-dir") + "\nF " +
                           at("link-file") + "\nE " + at("locked") + " | open " + at("locked") +
                           ": Permission denied\nF " + at("pipe") + "\n";
  EXPECT_EQ(report, want);
}

}  // namespace
}  // namespace ravlo::os
