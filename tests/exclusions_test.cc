// RAVLO_EXCLUDE end to end: left-out files are never sent and get no line;
// in JSON mode each gets an object and the summary counts them.
#include <gtest/gtest.h>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"

namespace ravlo::test {
namespace {

using Lines = std::vector<std::string>;

// Each test gets a fresh tree in which a.txt is the one file that the usual patterns let through.
// The other three cover a match at the top, a match in a subdirectory and a whole excluded
// directory.
class ExclusionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("tree/a.txt", "a");
    dir.write("tree/Thumbs.db", "t");
    dir.write("tree/sub/desktop.ini", "d");
    dir.write("tree/.git/config", "c");
  }
  ProcessResult run(const std::vector<std::string>& args, const EnvList& extra) {
    EnvList env = {{"UPLOAD_IP", "http://" + fake.address()}};
    env.insert(env.end(), extra.begin(), extra.end());
    return runProgram(args, env);
  }
  // The names come from the multipart bodies, so they show what reached the service and not what
  // the program printed. They are sorted because uploads may finish in any order.
  Lines sentNames() const {
    Lines names;
    for (const Received& r : fake.requests()) names.push_back(r.uploadName());
    std::sort(names.begin(), names.end());
    return names;
  }

  FakeService fake;
  TempDir dir;
};

TEST_F(ExclusionsTest, LeftOutFilesAreNotSent) {
  const EnvList exclude = {{"RAVLO_EXCLUDE", "Thumbs.db;desktop.ini;.git/"}};
  const std::string root = "http://" + fake.address() + "/files/";
  // A file named as an argument is sent whatever the patterns say.
  auto r = run({dir.file("tree"), dir.file("tree/Thumbs.db")}, exclude);
  // Thumbs.db appears once: the copy named as an argument is sent, while the walk of the tree
  // leaves the same file out.
  EXPECT_EQ(sortedLines(r.out), (Lines{root + "Thumbs.db", root + "a.txt"}));
  EXPECT_EQ(sentNames(), (Lines{"Thumbs.db", "a.txt"}));

  r = run({dir.file("tree")}, {{"RAVLO_EXCLUDE", "*"}});
  EXPECT_EQ(r.out, "没有找到可上传的文件\n");
  // The count is still the two uploads of the first run, so the second sent nothing.
  EXPECT_EQ(fake.requestCount(), 2u);
}

TEST_F(ExclusionsTest, JsonObjectsAndSummaryCount) {
  auto r = run({dir.file("tree")},
               {{"RAVLO_EXCLUDE", "Thumbs.db;desktop.ini;.git/"}, {"RAVLO_OUTPUT", "json"}});
  Lines lines = splitLines(r.out);
  // Three exclusions, one upload and the summary.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  // The directory .git counts as one exclusion however many files it holds, which is how the
  // summary arrives at "skipped":3.
  EXPECT_EQ(lines[0], R"({"item":")" + dir.file("tree/.git") + R"(","skipped":"excluded"})");
  EXPECT_EQ(lines[1], R"({"item":")" + dir.file("tree/Thumbs.db") + R"(","skipped":"excluded"})");
  EXPECT_EQ(lines[2],
            R"({"item":")" + dir.file("tree/sub/desktop.ini") + R"(","skipped":"excluded"})");
  EXPECT_TRUE(lines[3].starts_with(R"({"item":")" + dir.file("tree/a.txt") + R"(","ok":true)"));
  EXPECT_TRUE(lines[4].starts_with(R"({"summary":{"ok":1,"failed":0,"bytes":1,)")) << lines[4];
  EXPECT_TRUE(lines[4].ends_with(R"(,"skipped":3}})")) << lines[4];

  // Without the setting the summary is as it always was.
  r = run({dir.file("tree/a.txt")}, {{"RAVLO_OUTPUT", "json"}});
  EXPECT_EQ(r.out.find("skipped"), std::string::npos) << r.out;
}

TEST_F(ExclusionsTest, APatternThatCantBeTakenStopsTheProgram) {
  // The setting is checked before any work: the error goes to standard error, standard output
  // stays empty and no request is made.
  auto r = run({dir.file("tree")}, {{"RAVLO_EXCLUDE", "a//b"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: invalid RAVLO_EXCLUDE \"a//b\": accepts patterns separated by \";\" (pattern "
            "\"a//b\" has an empty path element)\n");
  EXPECT_EQ(fake.requestCount(), 0u);
}

}  // namespace
}  // namespace ravlo::test
