#include "client/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/temp_dir.h"

namespace ravlo {
namespace {

UploadRecord sample() {
  return UploadRecord{"http://127.0.0.1:1/file-server",
                      "/data/big \"iso\"\n.bin",
                      1u << 30,
                      1700000000123456789,
                      "http://127.0.0.1:1/file-server/uploads/abc",
                      1700086400};
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(UploadRecords, SavedAtomicallyForTheUserOnlyAndDropped) {
  test::TempDir tmp;
  const std::string dir = tmp.path + "/state/ravlo-upload";
  const UploadRecord r = sample();
  ASSERT_TRUE(saveRecord(dir, r));
  EXPECT_EQ(modeOf(dir), 0700u);
  const std::string file = recordPath(dir, r.service, r.path);
  EXPECT_EQ(modeOf(file), 0600u);
  // Written under another name and renamed: no temporary file is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  auto loaded = loadRecord(dir, r.service, r.path);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(encodeRecord(**loaded), encodeRecord(r));

  // A second save replaces the first, even one others could read.
  ::chmod(file.c_str(), 0644);
  UploadRecord moved = r;
  moved.location += "2";
  ASSERT_TRUE(saveRecord(dir, moved));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ((*loadRecord(dir, r.service, r.path))->location, moved.location);

  // Another service or file has no record.
  EXPECT_FALSE(loadRecord(dir, r.service + "/x", r.path)->has_value());
  EXPECT_FALSE(loadRecord(dir, r.service, r.path + "x")->has_value());

  dropRecord(dir, r.service, r.path);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(loadRecord(dir, r.service, r.path)->has_value());
  dropRecord(dir, r.service, r.path);  // none left: quietly nothing
}

TEST(UploadRecords, UnreadableRecordIsAnError) {
  test::TempDir tmp;
  const UploadRecord r = sample();
  for (const char* text : {"", "{\"version\":2}", "not json", "{\"version\":1,\"size\":\"x\"}"}) {
    std::filesystem::create_directories(tmp.path);
    std::ofstream(recordPath(tmp.path, r.service, r.path)) << text;
    auto loaded = loadRecord(tmp.path, r.service, r.path);
    EXPECT_FALSE(loaded) << text;
  }
}

TEST(UploadRecords, ExpiredOnesCleanedUp) {
  test::TempDir tmp;
  UploadRecord old = sample(), fresh = sample(), unknown = sample();
  fresh.path += "2";
  unknown.path += "3";
  old.expires = 100;
  fresh.expires = 300;
  unknown.expires = 0;
  for (const auto& r : {old, fresh, unknown}) ASSERT_TRUE(saveRecord(tmp.path, r));
  std::ofstream(tmp.path + "/other.txt") << "kept";
  dropExpiredRecords(tmp.path, 200);
  EXPECT_FALSE(loadRecord(tmp.path, old.service, old.path)->has_value());
  EXPECT_TRUE(loadRecord(tmp.path, fresh.service, fresh.path)->has_value());
  EXPECT_TRUE(loadRecord(tmp.path, unknown.service, unknown.path)->has_value());
  EXPECT_TRUE(std::filesystem::exists(tmp.path + "/other.txt"));
}

}  // namespace
}  // namespace ravlo
