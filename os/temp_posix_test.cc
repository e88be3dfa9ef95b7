/*
 * Checks how temporary files are named, created and refused on POSIX, with the random numbers
 * under the test's control. The getrandom defined here takes the place of the C library's and
 * hands out queued numbers first. The fixture gives each of its tests a directory of its own
 * through TMPDIR, so wanted names can be written out in full and a taken name set up beforehand.
 */
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/file.h"

// Numbers queued here are handed out by the next 4-byte random draws, so
// tests can choose the temporary names; everything else gets real bytes.
static std::deque<std::uint32_t> scriptedNumbers;

// Only draws of exactly four bytes use the queue. The rest go to the kernel by syscall, since
// calling getrandom would come back to this function.
extern "C" ssize_t getrandom(void* buf, size_t n, unsigned int flags) {
  if (n == sizeof(std::uint32_t) && !scriptedNumbers.empty()) {
    std::memcpy(buf, &scriptedNumbers.front(), n);
    scriptedNumbers.pop_front();
    return static_cast<ssize_t>(n);
  }
  return syscall(SYS_getrandom, buf, n, flags);
}

namespace ravlo::os {
namespace {

// Points TMPDIR at a fresh directory for the test, restoring it after.
class TempTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old, hadTmpdir_ = true;
    // mkdtemp writes over the X's in place, so it needs a string it can change, which then holds
    // the real name.
    std::string pattern = "/tmp/ravlo-temp-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("TMPDIR", dir_.c_str(), 1);
    scriptedNumbers.clear();
  }
  void TearDown() override {
    scriptedNumbers.clear();
    if (hadTmpdir_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  std::string saved_;
  // Tells an unset variable from an empty one, so that TearDown restores the right state.
  bool hadTmpdir_ = false;
};

TEST_F(TempTest, TempDirHonoursTmpdir) {
  EXPECT_EQ(tempDir(), dir_);
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(tempDir(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(tempDir(), "/tmp");
}

TEST_F(TempTest, NamesReplaceTheLastStar) {
  struct Case {
    const char* pattern;
    std::uint32_t number;
    const char* name;
  };
  // In a*b*c only the last star gives way, and plain, without a star, gets the number at its end.
  // 4294967295 is the largest 32-bit value and would come out as -1 if printed signed.
  const Case cases[] = {
      {"ravlo-upload-*-pic.png?w=200", 7, "ravlo-upload-7-pic.png?w=200"},
      {"ravlo-upload-*-", 4294967295u, "ravlo-upload-4294967295-"},
      {"a*b*c", 0, "a*b0c"},
      {"plain", 12, "plain12"},
  };
  for (const Case& c : cases) {
    scriptedNumbers = {c.number};
    auto temp = createTemp(c.pattern);
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_EQ(temp->path, dir_ + "/" + c.name);
    EXPECT_EQ(temp->file.path, temp->path);
  }
}

TEST_F(TempTest, CreatesAPrivateReadWriteFile) {
  // With the mask at zero the file shows the mode it was created with; a mask of 077 would make
  // even 0666 look like 0600.
  const mode_t oldMask = umask(0);
  auto temp = createTemp("x-*");
  umask(oldMask);
  ASSERT_TRUE(temp) << temp.error();
  struct stat st;
  ASSERT_EQ(stat(temp->path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(writeAll(temp->file, "payload"));
  char buf[16];
  auto got = readAt(temp->file, 0, buf, sizeof buf);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(std::string(buf, *got), "payload");
  EXPECT_TRUE(closeFile(temp->file));
  EXPECT_EQ(slurp(temp->path), "payload");
}

TEST_F(TempTest, ExistingNameDrawsANewNumber) {
  std::ofstream(dir_ + "/x-42") << "keep";
  // 42 is taken, so two draws are refused and the third succeeds. The empty queue shows that all
  // three were used, and the old content that nothing was overwritten.
  scriptedNumbers = {42, 42, 43};
  auto temp = createTemp("x-*");
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(temp->path, dir_ + "/x-43");
  EXPECT_TRUE(scriptedNumbers.empty());
  EXPECT_EQ(slurp(dir_ + "/x-42"), "keep");
}

TEST_F(TempTest, OtherFailuresAreReturnedAtOnce) {
  setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
  // Only 5 may be drawn: another name can't cure a missing directory, so 6 has to stay in the
  // queue.
  scriptedNumbers = {5, 6};
  auto temp = createTemp("x-*");
  ASSERT_FALSE(temp);
  EXPECT_EQ(temp.error(), "open " + dir_ + "/missing/x-5: No such file or directory");
  EXPECT_EQ(scriptedNumbers.size(), 1u);  // no second try
}

TEST_F(TempTest, CreateNewTellsATakenNameFromOtherFailures) {
  const std::string taken = dir_ + "/taken";
  std::ofstream(taken) << "keep";
  auto again = createNew(taken);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.errorKind(), ErrorKind::kExists);
  EXPECT_EQ(again.error(), "open " + taken + ": File exists");
  EXPECT_EQ(slurp(taken), "keep");

  auto missing = createNew(dir_ + "/missing/x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.errorKind(), ErrorKind::kOther);
}

TEST(RandomU32, Varies) {
  const std::uint32_t first = randomU32();
  bool varied = false;
  // One equal draw is possible by chance, so up to eight more are compared with the first.
  for (int i = 0; i < 8 && !varied; ++i) varied = randomU32() != first;
  EXPECT_TRUE(varied);
}

}  // namespace
}  // namespace ravlo::os
