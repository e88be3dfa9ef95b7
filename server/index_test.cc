#include "server/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "server/names.h"

namespace ravlo::server {
namespace {

std::vector<std::string> names(const std::vector<StoredFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

// Random puts, updates and drops against a plain sorted list: every page
// holds what sorting the whole list gives, at every step.
TEST(IndexTest, PagesFollowTheListingOrderThroughChanges) {
  std::mt19937 random(7);
  FileIndex index;
  std::map<std::string, StoredFile> model;
  for (int step = 0; step < 3000; step++) {
    // Few names and times, so that equal times and updates are common.
    std::string name = "f" + std::to_string(random() % 60);
    if (random() % 3 == 0) {
      dropFile(index, name);
      model.erase(name);
    } else {
      StoredFile f{
          name, random() % 5, {static_cast<time_t>(random() % 8), long(random() % 2)}, 0, {}};
      putFile(index, f);
      model[name] = f;
    }
    if (step % 100 == 0 || step == 2999) {
      std::vector<StoredFile> all;
      for (const auto& [_, f] : model) all.push_back(f);
      std::sort(all.begin(), all.end(), listedBefore);
      ASSERT_EQ(index.order.size(), all.size());
      for (size_t begin = 0; begin <= all.size(); begin += 7) {
        size_t end = std::min(begin + 7, all.size());
        auto page = filesAt(index, begin, end);
        ASSERT_EQ(names(page), names({all.begin() + long(begin), all.begin() + long(end)}));
        for (size_t i = 0; i < page.size(); i++) EXPECT_EQ(page[i].size, all[begin + i].size);
      }
    }
  }
  // A rebuild from scratch gives the same order.
  FileIndex rebuilt;
  std::vector<StoredFile> all;
  for (const auto& [_, f] : model) all.push_back(f);
  resetIndex(rebuilt, all);
  EXPECT_EQ(names(filesAt(rebuilt, 0, all.size())), names(filesAt(index, 0, all.size())));
}

TEST(IndexTest, DigestStaysOnlyWithTheSameFileState) {
  FileIndex index;
  putFile(index, {"a", 3, {5, 0}, 7, "D"});
  putFile(index, {"a", 3, {5, 0}, 7, {}});  // the same state seen again
  EXPECT_EQ(findFile(index, "a")->sha256, "D");
  putFile(index, {"a", 3, {5, 0}, 8, {}});  // replaced by another file
  EXPECT_EQ(findFile(index, "a")->sha256, "");
  putFile(index, {"a", 3, {5, 0}, 8, "E"});
  putFile(index, {"a", 4, {6, 0}, 8, {}});  // changed in place
  EXPECT_EQ(findFile(index, "a")->sha256, "");
  EXPECT_FALSE(findFile(index, "b"));
}

TEST(IndexTest, NextFreeNumberSkipsTakenAndReusesFreedNumbers) {
  FileIndex index;
  auto put = [&](const std::string& name) { putFile(index, {name, 0, {1, 0}, 0, {}}); };
  put("a.png");
  EXPECT_EQ(nextFreeNumber(index, "a.png", 0), 1);
  for (int n = 1; n <= 5; n++) put(numberedName("a.png", n));
  put(numberedName("a.png", 7));
  EXPECT_EQ(nextFreeNumber(index, "a.png", 0), 6);
  EXPECT_EQ(nextFreeNumber(index, "a.png", 6), 8);  // 6 turned out taken elsewhere
  dropFile(index, numberedName("a.png", 3));
  EXPECT_EQ(nextFreeNumber(index, "a.png", 0), 3);
  // Names that only look numbered do not count for another name.
  put("b (01).png");
  put("b.png (1)");
  put(".profile (1)");
  EXPECT_EQ(nextFreeNumber(index, "b.png", 0), 1);
  EXPECT_EQ(nextFreeNumber(index, ".profile", 0), 2);
  // A shortened numbered form is not tracked, but still never handed out.
  std::string longName = std::string(252, 'x') + ".png";
  put(numberedName(longName, 1));
  put(numberedName(longName, 2));
  EXPECT_EQ(nextFreeNumber(index, longName, 0), 3);
}

}  // namespace
}  // namespace ravlo::server
