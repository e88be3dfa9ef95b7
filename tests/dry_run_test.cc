// RAVLO_DRY_RUN end to end: what would be sent or deleted is shown, and no
// request reaches the service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"

namespace ravlo::test {
namespace {

using Lines = std::vector<std::string>;

// Adds nothing of its own: dir, temp, fake and run() come from FakeServiceTest, and the type only
// gives the suite its name.
class DryRunTest : public FakeServiceTest {};

// Every kind of item: a file, a walked tree (with a warning and exclusions),
// a URL, and an argument that can't be read, collected as in a real run.
TEST_F(DryRunTest, UploadShowsEveryItemAndSendsNothing) {
  const std::string file = dir.write("a.png", "AAA");
  // With the 3 bytes of a.png this makes 1503, shown rounded as 1.5 KB in the text total and
  // exactly in the JSON summary.
  dir.write("tree/x.txt", std::string(1500, 'x'));
  dir.write("tree/.git/HEAD", "ref");
  dir.write("tree/Thumbs.db", "t");
  // Nothing holds the pipe's other end, so a blocking open for reading would hang the program; the
  // walk has to warn and go on.
  ASSERT_EQ(mkfifo(dir.file("tree/pipe").c_str(), 0644), 0);
  fake.serve("/dl/up.png", "UP");
  const std::string url = fake.url("/dl/up.png");
  const std::vector<std::string> args = {file, dir.file("missing"), dir.file("tree"), url};

  // In text mode the excluded paths get no line. The total counts the URL as an item but adds
  // nothing for its size, which isn't known without a download. Without RAVLO_STRICT the
  // unreadable argument leaves the status at 0.
  auto r = run(args, {{"RAVLO_DRY_RUN", "1"}, {"RAVLO_EXCLUDE", ".git/;Thumbs.db"}});
  EXPECT_EQ(r.out, "打开文件失败: stat " + dir.file("missing") +
                       ": No such file or directory\n"
                       "警告: 遍历 " +
                       dir.file("tree/pipe") + " 出错: open " + dir.file("tree/pipe") +
                       ": not a regular file\n"
                       "将上传: " +
                       file + " (3 B)\n将上传: " + dir.file("tree/x.txt") +
                       " (1.5 KB)\n将下载并上传: " + url + "\n共 3 项，1.5 KB\n");
  EXPECT_EQ(r.status, 0);

  r = run(args, {{"RAVLO_DRY_RUN", "1"},
                 {"RAVLO_EXCLUDE", ".git/;Thumbs.db"},
                 {"RAVLO_OUTPUT", "json"},
                 {"RAVLO_STRICT", "1"}});
  Lines lines = splitLines(r.out);
  // One failed argument, two exclusions, three items and the summary. The warning about the pipe
  // is no longer on standard output; it is looked for in r.err below.
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_TRUE(lines[0].starts_with(R"({"item":")" + dir.file("missing") + R"(","ok":false,)"))
      << lines[0];
  // An excluded directory is reported once, as itself; nothing is said of the HEAD file inside it.
  EXPECT_EQ(lines[1], R"({"item":")" + dir.file("tree/.git") + R"(","skipped":"excluded"})");
  EXPECT_EQ(lines[2], R"({"item":")" + dir.file("tree/Thumbs.db") + R"(","skipped":"excluded"})");
  EXPECT_EQ(lines[3], R"({"item":")" + file + R"(","dry_run":true,"size":3})");
  EXPECT_EQ(lines[4], R"({"item":")" + dir.file("tree/x.txt") + R"(","dry_run":true,"size":1500})");
  EXPECT_EQ(lines[5], R"({"item":")" + url + R"(","dry_run":true})");
  // The elapsed seconds differ from run to run, so only the text on either side of them is
  // compared.
  EXPECT_TRUE(lines[6].starts_with(R"({"summary":{"ok":0,"failed":1,"bytes":0,"seconds":)"))
      << lines[6];
  EXPECT_TRUE(lines[6].ends_with(R"(,"skipped":2,"dry_run":true,"items":3,"size":1503}})"))
      << lines[6];
  EXPECT_EQ(r.status, 2) << "an argument that can't be read fails as in a real run";
  EXPECT_NE(r.err.find("警告: 遍历 "), std::string::npos) << r.err;

  EXPECT_EQ(fake.requestCount(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(temp.path)) << "no temporary file was made";
}

TEST_F(DryRunTest, DeleteByNameSendsNothing) {
  auto r = run({"delete", "a.png", "报告 1.pdf"}, {{"RAVLO_DRY_RUN", "1"}});
  EXPECT_EQ(r.out, "将删除: a.png\n将删除: 报告 1.pdf\n");
  EXPECT_EQ(r.status, 0);
  r = run({"delete", "a.png"}, {{"RAVLO_DRY_RUN", "1"}, {"RAVLO_OUTPUT", "json"}});
  Lines lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], R"({"item":"a.png","dry_run":true})");
  // Only the name is known when deleting, so the size stays 0 for the one item.
  EXPECT_TRUE(lines[1].ends_with(R"("dry_run":true,"items":1,"size":0}})")) << lines[1];
  EXPECT_EQ(fake.requestCount(), 0u);
}

// The interactive deletion and the listing read as usual; the deletion says
// at its confirmation that nothing will be deleted, and deletes nothing.
TEST_F(DryRunTest, PickingAndListingOnlyRead) {
  FakeListing listing;
  listing.files = numberedFiles(3);
  fake.setResponder([&](const Received& r) { return listing.answer(r); });

  // The real run declines at the confirmation, so it leaves the listing whole and supplies the
  // expected screen text. The dry run below answers "y", which would delete f1 if the setting were
  // ignored.
  const auto real = run({"delete"}, {}, "1\nd\nn\n");
  auto r = run({"delete"}, {{"RAVLO_DRY_RUN", "1"}}, "1\nd\ny\n");
  const std::string asked = "确认删除? (y/N): ";
  const std::string cancelled = asked + "已取消\n";
  ASSERT_TRUE(real.out.ends_with(cancelled)) << real.out;
  // What remains is everything printed before the question. The dry run must show the same, then
  // add its notice ahead of the question.
  const std::string shown = real.out.substr(0, real.out.size() - cancelled.size());
  EXPECT_EQ(r.out, shown + "试运行 (RAVLO_DRY_RUN=1): 不会删除任何文件\n" + asked + "将删除: f1\n");

  EXPECT_EQ(run({"list"}, {{"RAVLO_DRY_RUN", "1"}}).out, run({"list"}, {}).out);
  // This covers all four runs above, the real ones included.
  for (const Received& req : fake.requests()) EXPECT_EQ(req.method, "GET") << req.target;
  EXPECT_EQ(listing.files.size(), 3u);
}

}  // namespace
}  // namespace ravlo::test
