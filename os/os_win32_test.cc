// The Windows file system and process pieces: wide-character names, the
// walk with backslash paths, temporary files in the system's temporary
// folder, and the environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/console.h"
#include "os/env.h"
#include "os/file.h"
#include "os/walk.h"
#include "os/wide-win32.h"

namespace ravlo::os {
namespace {

// A fresh folder in the temporary folder, removed with its tree afterwards.
class WindowsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps runs apart, and CreateDirectoryW refuses a name already there, so
    // the folder starts empty.
    root = tempDir() + "\\ravlo-win-" + std::to_string(randomU32());
    ASSERT_TRUE(CreateDirectoryW(toWide(root).c_str(), nullptr));
  }
  void TearDown() override { removeTree(root); }

  // Windows removes a folder only once it is empty, so the names inside go before PATH itself.
  // When no names can be read, as for a plain file, only the removal is tried.
  static void removeTree(const std::string& path) {
    if (auto names = readDirNames(path)) {
      for (const auto& name : *names) removeTree(path + "\\" + name);
    }
    (void)removePath(path);  // what is left behind is only clutter
  }

  // CreateDirectoryW makes one level, so a test makes the parent first: 照片 before 照片\子.
  void makeDir(const std::string& rel) {
    ASSERT_TRUE(CreateDirectoryW(toWide(root + "\\" + rel).c_str(), nullptr)) << rel;
  }

  void makeFile(const std::string& rel, std::string_view content) {
    // CREATE_NEW refuses an existing name, so a file made twice fails the assertion below. Sharing
    // is off: nothing else can open the file until CloseHandle.
    HANDLE h = CreateFileW(toWide(root + "\\" + rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
    DWORD put = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
    CloseHandle(h);
  }

  std::string root;
};

// The files are made in another order than they are wanted, so the sorting shows. The letter a is
// byte 0x61 and 照 starts with 0xE7; inside that folder come b (0x62), 子 (0xE5) and 猫 (0xE7), which
// puts the subfolder between the two pictures.
TEST_F(WindowsFileTest, ChineseNamesWalkDepthFirstWithBackslashes) {
  makeDir("照片");
  makeDir("照片\\子");
  makeFile("照片\\子\\深.txt", "d");
  makeFile("照片\\b.png", "bb");
  makeFile("照片\\猫.jpg", "cat");
  makeFile("a.txt", "a");

  std::vector<std::string> files, errors;
  walkTree(
      root + "/", [&](const std::string& p, const FileInfo&) { files.push_back(p); },
      [&](const std::string& p, const std::string&) { errors.push_back(p); });
  // Byte order of the UTF-8 names; slashes become backslashes.
  const std::vector<std::string> want = {root + "\\a.txt", root + "\\照片\\b.png",
                                         root + "\\照片\\子\\深.txt", root + "\\照片\\猫.jpg"};
  EXPECT_EQ(files, want);
  EXPECT_TRUE(errors.empty());

  auto info = statPath(root + "\\照片\\猫.jpg");
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(info->isDir());
  EXPECT_EQ(info->size, 3u);
  auto dir = lstatPath(root + "\\照片");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_TRUE(dir->isDir());

  auto file = openRead(root + "\\照片\\猫.jpg");
  ASSERT_TRUE(file) << file.error();
  char buf[8];
  auto got = readAt(*file, 0, buf, sizeof buf);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(std::string(buf, *got), "cat");
}

TEST_F(WindowsFileTest, ErrorsNameTheOperationAndPath) {
  const std::string missing = root + "\\无.txt";
  auto opened = openRead(missing);
  ASSERT_FALSE(opened);
  // Compared up to the colon only, which leaves the wording of the reason open.
  EXPECT_TRUE(opened.error().starts_with("open " + missing + ": ")) << opened.error();
  auto stat = statPath(missing);
  ASSERT_FALSE(stat);
  EXPECT_TRUE(stat.error().starts_with("stat " + missing + ": ")) << stat.error();
  // Directory names read as a file fail the same way.
  EXPECT_FALSE(readDirNames(missing));
}

TEST(WindowsTemp, CreatedInTheSystemTemporaryFolder) {
  wchar_t buf[MAX_PATH + 1];
  // The count leaves out the terminating null. Zero means failure, and ruling it out also keeps
  // back() below off an empty string.
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  ASSERT_GT(n, 0u);
  std::string system = fromWide(std::wstring_view(buf, n));
  ASSERT_EQ(system.back(), '\\');
  system.pop_back();
  EXPECT_EQ(tempDir(), system);

  auto temp = createTemp("ravlo-upload-*-图.png");
  ASSERT_TRUE(temp) << temp.error();
  // The number that replaces the star can't be known, so the text on both sides of it is checked.
  const std::string prefix = system + "\\ravlo-upload-";
  EXPECT_TRUE(temp->path.starts_with(prefix)) << temp->path;
  EXPECT_TRUE(temp->path.ends_with("-图.png")) << temp->path;
  ASSERT_TRUE(writeAll(temp->file, "x"));
  // Closed before the removal below, since Windows can refuse to delete a file that is still open.
  ASSERT_TRUE(closeFile(temp->file));
  auto info = statPath(temp->path);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->size, 1u);
  EXPECT_TRUE(removePath(temp->path));
  EXPECT_FALSE(statPath(temp->path));
}

TEST(WindowsTemp, NamesTheFileSystemRefusesFail) {
  // Windows allows neither ? nor * in a file name. The number replaces one star only, so the
  // second pattern still leaves a star in the name.
  for (const char* pattern : {"ravlo-upload-*-a?b.png", "ravlo-upload-*-*.png"}) {
    auto temp = createTemp(pattern);
    ASSERT_FALSE(temp) << pattern;
    EXPECT_TRUE(temp.error().starts_with("open ")) << temp.error();
  }
}

TEST(WindowsEnvironment, ValuesAreUtf8) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"RAVLO_WIN_TEST", L"值 value"));
  EXPECT_EQ(getEnv("RAVLO_WIN_TEST"), "值 value");
  ASSERT_TRUE(SetEnvironmentVariableW(L"RAVLO_WIN_TEST", nullptr));
  EXPECT_EQ(getEnv("RAVLO_WIN_TEST"), "");
}

}  // namespace
}  // namespace ravlo::os
