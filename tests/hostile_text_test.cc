// Text from outside through every printing path of the built program: reply
// texts, listed names and echoed bodies come out as one inert line each, with
// their control characters escaped; undecodable and oversized replies stay
// short.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"
#include "text/width.h"

namespace ravlo::test {
namespace {

using Lines = std::vector<std::string>;

// A hostile text, as a result line writes it and as a table cell does.
struct Hostile {
  std::string raw, line, cell;
};

const std::vector<Hostile> kHostile = {
    {"a\r\nfake", "a\\r\\nfake", "a\\r\\nfake"},
    {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\x1b[2J\\x1b[H"},
    {"\x1b]0;PWNED\x1b\\", "\\x1b]0;PWNED\\x1b\\", "\\x1b]0;PWNED\\x1b\\"},
    {"t\tb\a\x7f\u0085\u009b", "t\\tb\\x07\\x7f\\u0085\\u009b", "t\\tb\\x07\\x7f\\u0085\\u009b"},
    {"rlo\u202etxt.exe\u2066", "rlo\\u202etxt.exe\\u2066", "rlo\\u202etxt.exe\\u2066"},
    {"\x1b[1;31mred\x1b[0m", "\\x1b[1;31mred\\x1b[0m", "\x1b[1;31mred\x1b[0m"},
    {"\x1b]8;;http://x/\ago\x1b]8;;\a", "\\x1b]8;;http://x/\\x07go\\x1b]8;;\\x07",
     "\x1b]8;;http://x/\ago\x1b]8;;\a"},
    {"\x1b[31", "\\x1b[31", "\\x1b[31"},
    // The reply decoder has made invalid UTF-8 U+FFFD already.
    {"bad\xff", "bad\uFFFD", "bad\uFFFD"},
};

std::string env(const FakeService& fake) {
  return "http://" + fake.address();
}

TEST(HostileTextTest, UploadLinesAreOneInertLineEach) {
  FakeService fake;
  TempDir dir;
  std::vector<std::string> files;
  Lines want;
  for (size_t i = 0; i < kHostile.size(); i++) {
    files.push_back(dir.write("u" + std::to_string(i), "x"));
    files.push_back(dir.write("f" + std::to_string(i), "x"));
    want.push_back(env(fake) + "/files/" + kHostile[i].line);
    want.push_back("拒绝 " + kHostile[i].line);
  }
  fake.setResponder([](const Received& r) {
    const std::string name = r.uploadName();
    const Hostile& h = kHostile[std::stoul(name.substr(1))];
    if (name[0] == 'u')
      return Answer{.body = R"({"code":0,"data":{"uploaded":[)" + jsonString("/files/" + h.raw) +
                            "]}}"};
    return Answer{.body = R"({"code":1,"data":{"failed":[{"name":"x","reason":)" +
                          jsonString("拒绝 " + h.raw) + "}]}}"};
  });
  auto r = runProgram(files, {{"UPLOAD_IP", env(fake)}});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sortedLines(r.out), want);
}

TEST(HostileTextTest, RepliesThatDoNotDecodeOrAreTooBig) {
  FakeService fake;
  TempDir dir;
  const std::string page =
      "<html>\r\n<h1>502 Bad Gateway</h1>\n" + std::string(100000, ' ') + "</html>";
  const std::string json = R"({"code":0,"data":{"uploaded":["/files/big"]}})";
  const std::string exactlyMiB = json + std::string((1 << 20) - json.size(), ' ');
  const std::string pageStart = "<html>\\r\\n<h1>502 Bad Gateway</h1>\\n";
  const struct {
    std::string body;
    std::string line;
  } cases[] = {
      {"", "解析响应失败: "},
      {"oops\x1b[2J", "解析响应失败: oops\\x1b[2J"},
      {page, "解析响应失败: " + pageStart + std::string(512 - pageStart.size(), ' ') + "… (" +
                 std::to_string(page.size()) + " bytes)"},
      {exactlyMiB, env(fake) + "/files/big"},
      {exactlyMiB + " ", "读取响应失败: 响应过大"},
  };
  for (const auto& c : cases) {
    fake.setResponder([&](const Received&) { return Answer{.body = c.body}; });
    auto r = runProgram({dir.write("a", "x")}, {{"UPLOAD_IP", env(fake)}});
    EXPECT_EQ(r.out, c.line + "\n") << c.body.substr(0, 40);
    // The same cut for a deletion, and for a listing, which may be larger.
    auto d = runProgram({"delete", "a"}, {{"UPLOAD_IP", env(fake)}});
    EXPECT_EQ(d.out, c.line.starts_with("http") ? "a\n" : c.line + "\n");
  }
  fake.setResponder([&](const Received&) { return Answer{.body = page}; });
  EXPECT_EQ(runProgram({"list"}, {{"UPLOAD_IP", env(fake)}}).out, cases[2].line + "\n");
  fake.setResponder([&](const Received&) {
    return Answer{.body =
                      R"({"code":0,"data":{"total":0,"files":[]}})" + std::string(2 << 20, ' ')};
  });
  EXPECT_EQ(runProgram({"list"}, {{"UPLOAD_IP", env(fake)}}).out, "共 0 个文件，第 1/0 页:\n");
}

TEST(HostileTextTest, DeleteLines) {
  FakeService fake;
  std::vector<std::string> args{"delete", "ok\nforged\x1b[2J"};
  Lines want{"ok\\nforged\\x1b[2J"};
  for (size_t i = 0; i < kHostile.size(); i++) {
    args.push_back("n" + std::to_string(i));
    want.push_back(kHostile[i].line);
  }
  fake.setResponder([](const Received& r) {
    if (!r.query.starts_with("filename=n")) return Answer{.body = R"({"code":0})"};
    const Hostile& h = kHostile[std::stoul(r.query.substr(10))];
    return Answer{.body = R"({"code":1,"message":)" + jsonString(h.raw) + "}"};
  });
  auto r = runProgram(args, {{"UPLOAD_IP", env(fake)}});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sortedLines(r.out), want);
}

// The table keeps complete colours and links, escapes everything else, and
// stays aligned; the picker's confirmation lines escape everything.
TEST(HostileTextTest, TableAndPicker) {
  FakeService fake;
  FakeListing listing;
  for (const auto& h : kHostile) listing.files.push_back({h.raw, "1 KB", "2024-05-06 12:34:56"});
  listing.files.push_back({"size", "\x1b[2J9\nKB", "2024-05\r06 12:34:56"});
  fake.setResponder([&](const Received& r) { return listing.answer(r); });

  auto r = runProgram({"delete"}, {{"UPLOAD_IP", env(fake)}}, "1 2 3 4 5 6 7 8 9 10\nd\nn\n");
  const Lines lines = splitLines(r.out);
  // Header, then 4 rows of cells with borders and separators between them.
  ASSERT_GT(lines.size(), 10u);
  for (size_t i = 1; i <= 9; i++) {
    EXPECT_EQ(text::displayWidth(lines[i], false), text::displayWidth(lines[1], false)) << lines[i];
  }
  EXPECT_TRUE(lines[10].empty());  // the prompt's blank line: no forged lines in the table
  for (const auto& h : kHostile) {
    EXPECT_NE(r.out.find(h.cell + " "), std::string::npos) << h.line;
    EXPECT_NE(r.out.find("\n  - " + h.line + "\n"), std::string::npos) << h.line;
  }
  EXPECT_NE(r.out.find("\\x1b[2J9\\nKB  05\\r06 12:34"), std::string::npos);
  EXPECT_EQ(r.out.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(r.out.find("\r"), std::string::npos);
  EXPECT_EQ(r.out.find("\u202e"), std::string::npos);
}

}  // namespace
}  // namespace ravlo::test
