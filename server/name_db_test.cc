#include "server/name_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <thread>

#include "server/names.h"
#include "tests/test_database.h"

namespace ravlo::server {
namespace {

// Every test has a schema of its own in the test database.
class NameDbTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(schema.failure.empty()) << schema.failure; }

  NameDbOptions options(const std::string& instance = "a") {
    return {schema.conninfo, schema.name, schema.name + "-" + instance, 4};
  }

  std::unique_ptr<NameDb> open(const std::string& instance = "a") {
    auto db = openNameDb(options(instance));
    EXPECT_TRUE(db) << db.error();
    return db ? std::move(db).value() : nullptr;
  }

  // A new object key, made pending as an upload makes it before writing it.
  std::string pendingObject(NameDb& db) {
    std::string key = db.options.instance + "-object-" + std::to_string(objects_++);
    EXPECT_TRUE(addPendingObject(db, key));
    return key;
  }

  NewFile fileOf(std::string key, std::uint64_t size = 3, std::time_t time = 100) {
    return {std::move(key), size, {time, 5}, std::string(32, 'd')};
  }

  // Stores a file under WANTED and returns the name it got; "" on failure.
  std::string store(NameDb& db, std::string_view wanted) {
    auto name = claimName(db, wanted, fileOf(pendingObject(db)));
    EXPECT_TRUE(name) << name.error();
    return name ? *name : "";
  }

  test::TestSchema schema;
  int objects_ = 0;
};

using NameDbConcurrency = NameDbTest;

TEST_F(NameDbTest, MigratesAnEmptyDatabaseAndKeepsItAtTheNextStart) {
  auto first = open();
  ASSERT_TRUE(first);
  EXPECT_EQ(*schemaVersion(*first), 1);
  EXPECT_EQ(store(*first, "kept.txt"), "kept.txt");
  first.reset();

  auto second = open();
  ASSERT_TRUE(second);
  EXPECT_EQ(*schemaVersion(*second), 1);
  EXPECT_EQ(schema.query("SELECT count(*) FROM " + schema.name + ".schema_version"), "1");
  auto kept = findName(*second, "kept.txt");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->has_value());

  // A schema from a later version of the service is left alone.
  schema.query("INSERT INTO " + schema.name + ".schema_version (version) VALUES (99)");
  auto newer = openNameDb(options());
  ASSERT_FALSE(newer);
  EXPECT_NE(newer.error().find("newer"), std::string::npos) << newer.error();
}

TEST_F(NameDbConcurrency, ServicesStartingAtOnceMigrateOnce) {
  constexpr int kServices = 4;
  std::latch start(kServices);
  std::vector<std::string> errors(kServices);
  std::vector<std::thread> threads;
  for (int i = 0; i < kServices; i++) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto db = openNameDb(options(std::to_string(i)));
      if (!db) errors[i] = db.error();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(schema.query("SELECT count(*) FROM " + schema.name + ".schema_version"), "1");
}

TEST(NameDbConninfo, ConnectionStringsWithAPasswordAreRefused) {
  struct Case {
    const char* conninfo;
    bool ok;
  };
  const Case cases[] = {
      {"host=/run/postgresql dbname=files", true},
      {"postgresql://ravlo@db.example/files?sslmode=require", true},
      {"", true},
      {"host=/run/postgresql password=secret", false},
      {"postgresql://ravlo:secret@db.example/files", false},
      {"host='unterminated", false},
  };
  for (const auto& c : cases) {
    Status checked = checkConninfo(c.conninfo);
    EXPECT_EQ(bool(checked), c.ok) << c.conninfo;
    if (!checked) {
      EXPECT_EQ(checked.error().find("secret"), std::string::npos);
    }
  }
  EXPECT_FALSE(openNameDb({"host=/nowhere password=secret", "", "", 1}));
}

TEST_F(NameDbTest, TakenNamesGetTheFirstFreeNumber) {
  auto db = open();
  ASSERT_TRUE(db);
  const std::string longName = std::string(250, 'x') + ".png";
  struct Case {
    std::string wanted;
    std::vector<std::string> given;  // by successive uploads
  };
  const Case cases[] = {
      {"a.png", {"a.png", "a (1).png", "a (2).png"}},
      {".profile", {".profile", ".profile (1)"}},
      {"noext", {"noext", "noext (1)"}},
      {"x.tar.gz", {"x.tar.gz", "x.tar (1).gz"}},
      {longName, {longName, numberedName(longName, 1)}},
  };
  for (const auto& c : cases) {
    for (const auto& expected : c.given) EXPECT_EQ(store(*db, c.wanted), expected);
  }

  // Past the first batches of forms looked up at once, with gaps made.
  for (int n = 0; n < 70; n++) {
    EXPECT_EQ(store(*db, "b.txt"), n == 0 ? "b.txt" : numberedName("b.txt", n));
  }
  ASSERT_TRUE(removeName(*db, "b (3).txt"));
  ASSERT_TRUE(removeName(*db, "b (50).txt"));
  EXPECT_EQ(store(*db, "b.txt"), "b (3).txt");
  EXPECT_EQ(store(*db, "b.txt"), "b (50).txt");
  EXPECT_EQ(store(*db, "b.txt"), "b (70).txt");

  // A numbered form stored under its own name counts as taken.
  EXPECT_EQ(store(*db, "c (1).txt"), "c (1).txt");
  EXPECT_EQ(store(*db, "c.txt"), "c.txt");
  EXPECT_EQ(store(*db, "c.txt"), "c (2).txt");
}

// Two services, two threads each, storing one name at the same moment:
// every upload gets a name of its own, and together they take the first
// numbers without a gap.
TEST_F(NameDbConcurrency, OneNameClaimedAtOnceGivesDistinctNames) {
  auto a = open("a"), b = open("b");
  ASSERT_TRUE(a && b);
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::string> keys[kThreads];
  for (int t = 0; t < kThreads; t++) {
    for (int i = 0; i < kEach; i++) keys[t].push_back(pendingObject(t % 2 == 0 ? *a : *b));
  }
  std::latch start(kThreads);
  std::vector<std::string> names[kThreads];
  std::vector<std::string> errors[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      NameDb& db = t % 2 == 0 ? *a : *b;
      start.arrive_and_wait();
      for (const auto& key : keys[t]) {
        auto name = claimName(db, "same.txt", fileOf(key));
        if (name) {
          names[t].push_back(*name);
        } else {
          errors[t].push_back(name.error());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> all;
  for (int t = 0; t < kThreads; t++) {
    EXPECT_TRUE(errors[t].empty()) << errors[t].front();
    all.insert(all.end(), names[t].begin(), names[t].end());
  }
  std::set<std::string> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), all.size());
  std::set<std::string> expected{"same.txt"};
  for (int n = 1; n < kThreads * kEach; n++) expected.insert(numberedName("same.txt", n));
  EXPECT_EQ(distinct, expected);
}

TEST_F(NameDbTest, RemovedNamesLeaveTheirObjectsToRemove) {
  auto db = open();
  ASSERT_TRUE(db);
  std::string key = pendingObject(*db);
  auto name = claimName(*db, "r.txt", fileOf(key, 42, 1234));
  ASSERT_TRUE(name) << name.error();
  auto found = findName(*db, "r.txt");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->objectKey, key);
  EXPECT_EQ((*found)->file.size, 42u);
  EXPECT_EQ((*found)->file.modified.tv_sec, 1234);
  EXPECT_EQ((*found)->file.modified.tv_nsec, 5);
  EXPECT_EQ((*found)->file.sha256, std::string(32, 'd'));
  // Named, the object is no longer pending: the sweep leaves it.
  EXPECT_EQ(*objectsToRemove(*db, std::chrono::seconds(0)), std::vector<std::string>{});

  auto removed = removeName(*db, "r.txt");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, key);
  EXPECT_FALSE(findName(*db, "r.txt")->has_value());
  EXPECT_FALSE(removeName(*db, "r.txt")->has_value());
  EXPECT_EQ(*objectsToRemove(*db, std::chrono::hours(1)), std::vector<std::string>{key});
  ASSERT_TRUE(forgetObject(*db, key));
  EXPECT_EQ(*objectsToRemove(*db, std::chrono::hours(1)), std::vector<std::string>{});
  // The name is free again.
  EXPECT_EQ(store(*db, "r.txt"), "r.txt");
}

TEST_F(NameDbTest, OnlyAPendingObjectGetsAName) {
  auto db = open();
  ASSERT_TRUE(db);
  // Never made pending.
  EXPECT_FALSE(claimName(*db, "n.txt", fileOf("unknown-key")));
  EXPECT_FALSE(findName(*db, "n.txt")->has_value());

  // Two writers an hour and more ago: the one that touches its object
  // keeps it, the other loses it to the sweep, and can neither name it nor
  // touch it any more.
  std::string active = pendingObject(*db), idle = pendingObject(*db);
  EXPECT_EQ(*objectsToRemove(*db, std::chrono::hours(1)), std::vector<std::string>{});
  schema.query("UPDATE " + schema.name + ".pending_objects SET touched = touched - interval '2h'");
  EXPECT_TRUE(*touchPendingObject(*db, active));
  EXPECT_EQ(*objectsToRemove(*db, std::chrono::hours(1)), std::vector<std::string>{idle});
  EXPECT_FALSE(*touchPendingObject(*db, idle));
  auto late = claimName(*db, "n.txt", fileOf(idle));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.errorKind(), ErrorKind::kOther);
  EXPECT_FALSE(findName(*db, "n.txt")->has_value());

  // Of a bucket's listing, the objects nothing knows of.
  std::string named = pendingObject(*db);
  ASSERT_TRUE(claimName(*db, "m.txt", fileOf(named)));
  std::string writing = pendingObject(*db);
  auto unknown = unknownObjects(*db, {"stray-1", named, writing, idle, "stray-2"});
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(*unknown, (std::vector<std::string>{"stray-1", "stray-2"}));
}

TEST_F(NameDbTest, UploadsAreCountedPerOwnerAndInAll) {
  auto db = open();
  ASSERT_TRUE(db);
  auto create = [&](const std::string& owner) {
    UploadRecord info;
    info.length = 10;
    info.name = "u.bin";
    info.owner = owner;
    info.expires = 1000;
    auto made = createUpload(*db, info, 3, 2);
    EXPECT_TRUE(made) << made.error();
    return made && made->has_value();
  };
  EXPECT_TRUE(create("x"));
  EXPECT_TRUE(create("x"));
  EXPECT_FALSE(create("x"));  // x has 2
  EXPECT_TRUE(create("y"));
  EXPECT_FALSE(create("z"));  // 3 in all
}

TEST_F(NameDbTest, AnUploadIsHeldByOneWriterUntilItsLeaseRunsOut) {
  auto db = open();
  ASSERT_TRUE(db);
  UploadRecord info;
  info.length = 5;
  info.name = "u.bin";
  info.metadata = "filename dS5iaW4=";
  info.owner = "o";
  info.expires = 1000;
  auto made = createUpload(*db, info, 10, 10);
  ASSERT_TRUE(made && made->has_value());
  const std::string id = (*made)->id;
  EXPECT_EQ(id.size(), 32u);

  auto first = claimUpload(*db, id, std::chrono::hours(1));
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error());
  UploadClaim& writer = **first;
  EXPECT_EQ(writer.upload.metadata, info.metadata);
  EXPECT_FALSE(claimUpload(*db, id, std::chrono::hours(1))->has_value());  // held
  EXPECT_FALSE(*removeUpload(*db, id));

  std::string piece1 = pendingObject(*db);
  ASSERT_TRUE(addPiece(*db, writer, {piece1, 3}, 2000));
  EXPECT_FALSE(addPiece(*db, writer, {pendingObject(*db), 3}, 2000));  // past the length
  EXPECT_FALSE(addPiece(*db, writer, {"not-pending", 1}, 2000));
  auto seen = findUpload(*db, id);
  ASSERT_TRUE(seen && seen->has_value());
  EXPECT_EQ((*seen)->offset, 3u);
  EXPECT_EQ((*seen)->expires, 2000);
  ASSERT_TRUE(releaseUpload(*db, writer));

  // A lease that has run out: another writer takes the upload over, with
  // its pieces, and the first one's changes are refused.
  auto second = claimUpload(*db, id, std::chrono::seconds(0));
  ASSERT_TRUE(second && second->has_value());
  ASSERT_EQ((*second)->pieces.size(), 1u);
  EXPECT_EQ((*second)->pieces[0].objectKey, piece1);
  auto third = claimUpload(*db, id, std::chrono::hours(1));
  ASSERT_TRUE(third && third->has_value());
  UploadClaim& stale = **second;
  EXPECT_FALSE(addPiece(*db, stale, {pendingObject(*db), 1}, 2000));
  EXPECT_FALSE(renewLease(*db, stale, std::chrono::hours(1)));
  EXPECT_FALSE(completeUpload(*db, stale, fileOf(pendingObject(*db), 5)));

  UploadClaim& last = **third;
  ASSERT_TRUE(renewLease(*db, last, std::chrono::hours(1)));
  EXPECT_FALSE(completeUpload(*db, last, fileOf(pendingObject(*db), 5)));  // 3 of 5 bytes
  std::string piece2 = pendingObject(*db);
  ASSERT_TRUE(addPiece(*db, last, {piece2, 2}, 3000));
  std::string whole = pendingObject(*db);
  auto stored = completeUpload(*db, last, fileOf(whole, 5));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, "u.bin");
  auto done = findUpload(*db, id);
  ASSERT_TRUE(done && done->has_value());
  EXPECT_EQ((*done)->storedName, "u.bin");
  EXPECT_EQ((*done)->sha256, std::string(32, 'd'));
  EXPECT_EQ(findName(*db, "u.bin")->value().objectKey, whole);
  // The pieces are left to remove, and the upload is no longer held.
  std::vector<std::string> toRemove = *objectsToRemove(*db, std::chrono::hours(1));
  std::sort(toRemove.begin(), toRemove.end());
  std::vector<std::string> pieces{piece1, piece2};
  std::sort(pieces.begin(), pieces.end());
  EXPECT_EQ(toRemove, pieces);
  EXPECT_TRUE(*removeUpload(*db, id));
  EXPECT_FALSE(findUpload(*db, id)->has_value());
  EXPECT_TRUE(*removeUpload(*db, id));  // already gone
}

// A later request takes an upload from the writer that holds it, through
// another service: the pieces it added stay, its next ones are refused. A
// writer cuts back what it added when its PATCH failed.
TEST_F(NameDbTest, AHeldUploadIsTakenOverAndCutBack) {
  auto db = open();
  auto other = open("b");
  ASSERT_TRUE(db && other);
  UploadRecord info;
  info.length = 10;
  info.name = "t.bin";
  info.owner = "o";
  info.expires = 1000;
  auto made = createUpload(*db, info, 10, 10);
  ASSERT_TRUE(made && made->has_value());
  const std::string id = (*made)->id;
  auto first = claimUpload(*db, id, std::chrono::hours(1));
  ASSERT_TRUE(first && first->has_value());
  UploadClaim& writer = **first;
  const std::string kept = pendingObject(*db);
  ASSERT_TRUE(addPiece(*db, writer, {kept, 3}, 2000));
  EXPECT_TRUE(findUpload(*other, id)->value().held);

  auto taken = takeOverUpload(*other, id);
  ASSERT_TRUE(taken && taken->has_value()) << (taken ? "" : taken.error());
  EXPECT_EQ((*taken)->offset, 3u);
  EXPECT_FALSE((*taken)->held);
  EXPECT_EQ(addPiece(*db, writer, {pendingObject(*db), 2}, 2000).errorKind(), ErrorKind::kNotFound);
  EXPECT_EQ(renewLease(*db, writer, std::chrono::hours(1)).errorKind(), ErrorKind::kNotFound);
  EXPECT_EQ(completeUpload(*db, writer, fileOf(pendingObject(*db), 10)).errorKind(),
            ErrorKind::kNotFound);
  EXPECT_FALSE(takeOverUpload(*other, id + "0")->has_value());

  auto second = claimUpload(*other, id, std::chrono::hours(1));
  ASSERT_TRUE(second && second->has_value());
  UploadClaim& next = **second;
  ASSERT_EQ(next.pieces.size(), 1u);
  std::vector<std::string> cut{pendingObject(*other), pendingObject(*other)};
  ASSERT_TRUE(addPiece(*other, next, {cut[0], 2}, 2000));
  ASSERT_TRUE(addPiece(*other, next, {cut[1], 4}, 2000));
  ASSERT_TRUE(cutUpload(*other, next, 1));
  EXPECT_EQ(next.upload.offset, 3u);
  ASSERT_EQ(next.pieces.size(), 1u);
  EXPECT_EQ(next.pieces[0].objectKey, kept);
  EXPECT_EQ(findUpload(*db, id)->value().offset, 3u);
  std::vector<std::string> toRemove = *objectsToRemove(*db, std::chrono::hours(1));
  std::sort(toRemove.begin(), toRemove.end());
  std::sort(cut.begin(), cut.end());
  EXPECT_EQ(toRemove, cut);

  // Once taken over, a writer cuts nothing.
  ASSERT_TRUE(addPiece(*other, next, {pendingObject(*other), 2}, 2000));
  ASSERT_TRUE(takeOverUpload(*db, id));
  EXPECT_EQ(cutUpload(*other, next, 1).errorKind(), ErrorKind::kNotFound);
  EXPECT_EQ(findUpload(*db, id)->value().offset, 5u);
}

TEST_F(NameDbTest, ExpiredUploadsAreDroppedUnlessHeld) {
  auto db = open();
  ASSERT_TRUE(db);
  auto create = [&](std::time_t expires) {
    UploadRecord info;
    info.length = 10;
    info.name = "e.bin";
    info.expires = expires;
    return createUpload(*db, info, 10, 10)->value();
  };
  UploadRecord expired = create(100), held = create(100), current = create(300);
  auto claim = claimUpload(*db, expired.id, std::chrono::seconds(0));
  ASSERT_TRUE(claim && claim->has_value());
  std::string piece = pendingObject(*db);
  ASSERT_TRUE(addPiece(*db, **claim, {piece, 4}, 100));
  ASSERT_TRUE(claimUpload(*db, held.id, std::chrono::hours(1))->has_value());

  auto dropped = dropExpiredUploads(*db, 200);
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(*dropped, std::vector<std::string>{expired.id});
  EXPECT_FALSE(findUpload(*db, expired.id)->has_value());
  EXPECT_TRUE(findUpload(*db, held.id)->has_value());
  EXPECT_TRUE(findUpload(*db, current.id)->has_value());
  EXPECT_EQ(*objectsToRemove(*db, std::chrono::hours(1)), std::vector<std::string>{piece});
}

TEST_F(NameDbTest, ALostConnectionIsUnavailableAndTheNextCallConnectsAgain) {
  NameDbOptions one = options("lost");
  one.connections = 1;
  auto db = openNameDb(one);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(findName(**db, "x"));
  // The pool's one connection ends, as when the database restarts.
  EXPECT_EQ(schema.query("SELECT count(pg_terminate_backend(pid, 60000)) FROM pg_stat_activity "
                         "WHERE application_name = $1",
                         {"ravlo " + one.instance}),
            "1")
      << schema.failure;
  auto lost = findName(**db, "x");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.errorKind(), ErrorKind::kUnavailable) << lost.error();
  auto again = findName(**db, "x");
  EXPECT_TRUE(again) << again.error();

  // A database that is not there.
  test::TempDir nowhere;
  auto none = openNameDb({"host=" + nowhere.path + " dbname=none", "", "", 1});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.errorKind(), ErrorKind::kUnavailable) << none.error();
}

}  // namespace
}  // namespace ravlo::server
