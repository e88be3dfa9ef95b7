/*
 * Tests the file interface on a POSIX system against real files, links and pipes. Each FileTest
 * case builds what it needs in its own temporary directory, partly with direct system calls such
 * as mkdir and symlink, then checks results and exact error texts. Descriptor flags are read with
 * fcntl where the interface itself can't show the state. The random source is tested without the
 * fixture.
 */
#include "os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/temp_dir.h"

namespace ravlo::os {
namespace {

// A fresh directory, removed with its contents at the end of the test.
class FileTest : public testing::Test {
 protected:
  std::string put(const std::string& name, const std::string& content) {
    return temp_.write(name, content);
  }

  test::TempDir temp_;
  // Copied from temp_, so it must stay declared after it: members are initialized in declaration
  // order.
  const std::string dir_ = temp_.path;
};

TEST_F(FileTest, StatFollowsLinksAndLstatDoesNot) {
  const std::string file = put("f.txt", "hello, world");
  ASSERT_EQ(mkdir((dir_ + "/d").c_str(), 0755), 0);
  // Link targets are relative and resolve from the link's own directory. "f.txt" has 5 characters
  // and the file 12 bytes, so the two sizes can't be confused.
  ASSERT_EQ(symlink("f.txt", (dir_ + "/lf").c_str()), 0);
  ASSERT_EQ(symlink("d", (dir_ + "/ld").c_str()), 0);

  auto f = statPath(file);
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->isDir());
  EXPECT_EQ(f->size, 12u);

  // The link's own size is the length of its target's name.
  auto viaLink = statPath(dir_ + "/lf");
  ASSERT_TRUE(viaLink);
  EXPECT_EQ(viaLink->size, 12u);
  auto fileLink = lstatPath(dir_ + "/lf");
  ASSERT_TRUE(fileLink);
  EXPECT_FALSE(fileLink->isDir());
  EXPECT_EQ(fileLink->size, 5u);

  auto link = lstatPath(dir_ + "/ld");
  ASSERT_TRUE(link);
  // A caller that walks a tree by lstatPath relies on this to stay out of linked directories.
  EXPECT_FALSE(link->isDir());
  auto target = statPath(dir_ + "/ld");
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->isDir());
}

TEST_F(FileTest, ErrorsNameTheOperationAndPath) {
  const std::string missing = dir_ + "/none";
  const std::string file = put("f", "x");
  EXPECT_EQ(statPath(missing).error(), "stat " + missing + ": No such file or directory");
  // Here the parent is missing as well, and the message still names the full path asked for.
  EXPECT_EQ(lstatPath(missing + "/x").error(),
            "lstat " + missing + "/x: No such file or directory");
  EXPECT_EQ(openRead(missing).error(), "open " + missing + ": No such file or directory");
  EXPECT_EQ(readDirNames(missing).error(), "open " + missing + ": No such file or directory");
  // The file exists, so the reason differs from that for a missing path.
  EXPECT_EQ(readDirNames(file).error(), "open " + file + ": Not a directory");
  EXPECT_EQ(removePath(missing).error(), "remove " + missing + ": No such file or directory");
}

TEST_F(FileTest, ReadDirNamesSortsByBytes) {
  for (const char* name : {"b", "a.txt", "B", "a", "\xe5\x9b\xbe", "_"}) put(name, "");
  ASSERT_EQ(mkdir((dir_ + "/A-dir").c_str(), 0755), 0);
  auto names = readDirNames(dir_);
  ASSERT_TRUE(names) << names.error();
  // Uppercase (0x41 on) sorts before "_" (0x5F) and lowercase (0x61 on), and a prefix before the
  // longer name. The name starting with 0xE5 comes last only if bytes compare as unsigned.
  const std::vector<std::string> want = {"A-dir", "B", "_", "a", "a.txt", "b", "\xe5\x9b\xbe"};
  EXPECT_EQ(*names, want);

  ASSERT_EQ(mkdir((dir_ + "/empty").c_str(), 0755), 0);
  auto none = readDirNames(dir_ + "/empty");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(FileTest, ReadAtReadsAnyRangeToTheEnd) {
  const std::string path = put("data", "0123456789");
  auto file = openRead(path);
  ASSERT_TRUE(file) << file.error();
  auto stamp = fileStamp(*file);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size, 10u);

  // Larger than the 10-byte file, so each read asks for more than there is.
  char buf[16];
  auto got = readAt(*file, 0, buf, sizeof buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buf, *got), "0123456789");
  // Only 2 bytes remain after offset 8; a short read is a success.
  got = readAt(*file, 8, buf, sizeof buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buf, *got), "89");
  // Offset 10 is exactly the end: 0 bytes and no error.
  got = readAt(*file, 10, buf, sizeof buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
}

// Nothing but a regular file is opened, and opening never waits: a named
// pipe without a writer would block a plain open for ever.
TEST_F(FileTest, OpenReadTakesOnlyRegularFiles) {
  const std::string pipe = dir_ + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  // The type check has to apply to the link's target, not to the link.
  ASSERT_EQ(symlink("pipe", (dir_ + "/to-pipe").c_str()), 0);
  const struct {
    std::string path, error;
  } cases[] = {
      {dir_, "open " + dir_ + ": Is a directory"},
      {pipe, "open " + pipe + ": not a regular file"},
      {dir_ + "/to-pipe", "open " + dir_ + "/to-pipe: not a regular file"},
      {"/dev/null", "open /dev/null: not a regular file"},
  };
  for (const auto& c : cases) EXPECT_EQ(openRead(c.path).error(), c.error);

  // A regular file is read with ordinary, blocking reads.
  auto file = openRead(put("f", "x"));
  ASSERT_TRUE(file);
  // A non-blocking flag left on the descriptor would carry over into later reads.
  EXPECT_EQ(fcntl(file->handle, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(FileTest, StampChangesWhenTheFileIsWritten) {
  const std::string path = put("f", "0123456789");
  // An old time, so that a write now differs whatever the clock's resolution.
  const struct timespec old[2] = {{1000, 0}, {1000, 0}};
  // Sets both access and modification time to 1000 seconds after the epoch. This comes before the
  // first stamp, as it would itself change the file's times.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  auto file = openRead(path);
  ASSERT_TRUE(file);
  auto before = fileStamp(*file);
  ASSERT_TRUE(before);
  EXPECT_EQ(fileStamp(*file).value(), *before);  // reading changes nothing

  // The write goes through a second descriptor, since the File was opened for reading; the stamp
  // must notice changes made by others.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Turns the content into "012ab56789". The size stays 10, so only the times can make the stamps
  // differ.
  ASSERT_EQ(pwrite(fd, "ab", 2, 3), 2);
  close(fd);
  auto after = fileStamp(*file);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size, before->size);
  EXPECT_NE(*after, *before);
}

TEST_F(FileTest, FileClosesOnceWhetherMovedOrClosed) {
  const std::string path = put("f", "x");
  int fd;
  {
    auto opened = openRead(path);
    ASSERT_TRUE(opened);
    // The descriptor passes from opened to a and on to b. The raw number is kept in fd, to ask the
    // system about it after the objects are gone.
    File a = std::move(*opened);
    fd = a.handle;
    EXPECT_FALSE(opened->isOpen());
    File b;
    b = std::move(a);
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(b.handle, fd);
    // F_GETFD succeeds only on an open descriptor, so the moves haven't closed it.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed by the destructor

  auto file = openRead(path);
  ASSERT_TRUE(file);
  // A Status converts to true on success.
  EXPECT_TRUE(closeFile(*file));
  EXPECT_FALSE(file->isOpen());
  EXPECT_TRUE(closeFile(*file));  // closing again is a no-op
}

TEST_F(FileTest, RemovePathRemovesFilesAndEmptyDirectories) {
  const std::string file = put("f", "x");
  ASSERT_EQ(mkdir((dir_ + "/d").c_str(), 0755), 0);
  EXPECT_TRUE(removePath(file));
  EXPECT_TRUE(removePath(dir_ + "/d"));
  // lstatPath rather than statPath: it would still find a leftover entry that is a dangling link.
  EXPECT_FALSE(lstatPath(file));
  EXPECT_FALSE(lstatPath(dir_ + "/d"));
}

TEST(SecureRandom, FillsEveryByte) {
  unsigned char a[64] = {}, b[64] = {};
  ASSERT_TRUE(secureRandom(a, sizeof a));
  ASSERT_TRUE(secureRandom(b, sizeof b));
  // Two independent 64-byte fills are equal with a chance of 1 in 2^512.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 64),
            std::string(reinterpret_cast<char*>(b), 64));
  // The tail is filled too: 16 zero bytes in a row happen by chance 1 in 2^128.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a) + 48, 16), std::string(16, '\0'));
  // Zero bytes is a valid request and succeeds.
  EXPECT_TRUE(secureRandom(a, 0));
}

}  // namespace
}  // namespace ravlo::os
