#include "server/name_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/test_database.h"

namespace ravlo::server {
namespace {

// Two services on one names database (a schema of the test's own): changes
// are made through A and followed by an index of B.
class NameIndexConcurrency : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(schema.failure.empty()) << schema.failure;
    openAs(a, "a");
    openAs(b, "b");
  }

  void openAs(std::unique_ptr<NameDb>& db, const std::string& instance) {
    auto opened = openNameDb({schema.conninfo, schema.name, schema.name + "-" + instance, 2});
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(opened).value();
  }

  std::string store(std::string_view wanted, std::time_t time) {
    std::string key = "object-" + std::to_string(objects_++);
    EXPECT_TRUE(addPendingObject(*a, key));
    auto name = claimName(*a, wanted, {key, 7, {time, 0}, std::string(32, 's')});
    EXPECT_TRUE(name) << name.error();
    return name ? *name : "";
  }

  static std::vector<std::string> listed(NameIndex& index) {
    std::lock_guard lock(index.mutex);
    std::vector<std::string> names;
    for (const auto& f : filesAt(index.files, 0, index.files.order.size())) names.push_back(f.name);
    return names;
  }

  // Waits until INDEX lists NAMES, in this order: the change notices come
  // on their own time.
  static void expectListing(NameIndex& index, const std::vector<std::string>& names) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (listed(index) != names && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(listed(index), names);
  }

  test::TestSchema schema;
  std::unique_ptr<NameDb> a, b;
  int objects_ = 0;
};

TEST_F(NameIndexConcurrency, ChangesThroughOneServiceReachAnothersIndex) {
  store("old.txt", 100);
  store("older.txt", 50);
  NameIndex index;
  ASSERT_TRUE(startNameIndex(index, *b));
  EXPECT_EQ(listed(index), (std::vector<std::string>{"old.txt", "older.txt"}));

  store("new.txt", 300);
  expectListing(index, {"new.txt", "old.txt", "older.txt"});
  auto file = findFile(index.files, "new.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, 7u);
  EXPECT_EQ(file->sha256, std::string(32, 's'));

  ASSERT_TRUE(removeName(*a, "older.txt"));
  EXPECT_EQ(store("old.txt", 100), "old (1).txt");
  expectListing(index, {"new.txt", "old (1).txt", "old.txt"});

  // A file removed and stored again under its name, by another service:
  // the late notice of the removal leaves the new file alone.
  auto stale = findFile(index.files, "old.txt");
  ASSERT_TRUE(removeName(*a, "old.txt"));
  store("old.txt", 400);
  expectListing(index, {"old.txt", "new.txt", "old (1).txt"});
  applyChange(index, {false, *stale});
  EXPECT_EQ(listed(index), (std::vector<std::string>{"old.txt", "new.txt", "old (1).txt"}));
  stopNameIndex(index);
}

// A feed that is cut is followed again, and what changed meanwhile is
// loaded anew.
TEST_F(NameIndexConcurrency, ACutFeedIsFollowedAgainFromAFullLoad) {
  store("before.txt", 100);
  NameIndex index;
  ASSERT_TRUE(startNameIndex(index, *b));
  EXPECT_EQ(schema.query("SELECT count(pg_terminate_backend(pid, 60000)) FROM pg_stat_activity "
                         "WHERE application_name = $1",
                         {"ravlo " + b->options.instance + " feed"}),
            "1")
      << schema.failure;
  ASSERT_TRUE(removeName(*a, "before.txt"));
  store("during.txt", 200);
  expectListing(index, {"during.txt"});
  store("after.txt", 300);
  expectListing(index, {"after.txt", "during.txt"});
  std::lock_guard lock(index.mutex);
  EXPECT_TRUE(index.live);
}

}  // namespace
}  // namespace ravlo::server
