// What scripts rely on, end to end: JSON lines on standard output
// (RAVLO_OUTPUT=json) and the strict exit status (RAVLO_STRICT=1).
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/temp_dir.h"

namespace ravlo::test {
namespace {

// Standard output as JSON documents, one a line, each parsed (and checked
// for valid UTF-8) by an independent reader.
std::vector<rapidjson::Document> jsonLines(const std::string& out) {
  std::vector<rapidjson::Document> docs;
  EXPECT_TRUE(out.empty() || out.back() == '\n') << out;
  for (const std::string& line : splitLines(out)) {
    rapidjson::Document& doc = docs.emplace_back();
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
    EXPECT_FALSE(doc.HasParseError()) << line;
    EXPECT_TRUE(doc.IsObject()) << line;
  }
  return docs;
}

std::string str(const rapidjson::Value& v, const char* key) {
  if (!v.IsObject() || !v.HasMember(key) || !v[key].IsString()) return "(none)";
  return {v[key].GetString(), v[key].GetStringLength()};
}

class ScriptingTest : public FakeServiceTest {};

TEST_F(ScriptingTest, UploadBatchAsJsonLinesWithSummaryAndStrictStatus) {
  const std::string stored = dir.write("a.png", "AAAA");
  const std::string refused = dir.write("b\xff.png", "BB");  // a name that is not UTF-8
  const std::string missing = dir.path + "/missing.png";
  fake.setResponder([&](const Received& r) -> Answer {
    if (r.path == "/dl/gone.png") return {.status = 404, .body = "no"};
    if (r.uploadName() == "b\xff.png")
      return {.body = R"({"code":3,"data":{"failed":[{"name":"b.png","reason":"文件过大"}]}})"};
    if (r.uploadName() == "busy.png") return {.status = 503, .body = R"({"message":"busy"})"};
    return fake.defaultAnswer(r);
  });
  const std::string busy = dir.write("busy.png", "C");
  const std::vector<std::string> args = {stored, refused, missing, fake.url("/dl/gone.png"), busy};

  for (const char* strict : {"", "0", "1"}) {
    const ProcessResult r = run(args, {{"RAVLO_OUTPUT", "json"}, {"RAVLO_STRICT", strict}});
    EXPECT_EQ(r.status, std::string(strict) == "1" ? 2 : 0) << strict;
    EXPECT_EQ(r.err, "");
    const auto docs = jsonLines(r.out);
    ASSERT_EQ(docs.size(), 6u) << r.out;
    std::map<std::string, const rapidjson::Value*> byItem;
    for (std::size_t i = 0; i + 1 < docs.size(); ++i) byItem[str(docs[i], "item")] = &docs[i];

    const rapidjson::Value& ok = *byItem.at(stored);
    EXPECT_TRUE(ok["ok"].GetBool());
    EXPECT_EQ(str(ok, "url"), "http://" + fake.address() + "/files/a.png");
    EXPECT_EQ(ok["bytes"].GetInt64(), 4);

    struct Want {
      std::string item, error, kind;
      int status;
    };
    const Want failures[] = {
        {dir.path + "/b\xEF\xBF\xBD.png", "文件过大", "refused", 200},
        {missing, "", "local", 0},
        {fake.url("/dl/gone.png"), "下载失败: HTTP 404", "download", 0},
        {busy, "", "http", 503},
    };
    for (const Want& w : failures) {
      ASSERT_TRUE(byItem.contains(w.item)) << w.item << "\n" << r.out;
      const rapidjson::Value& f = *byItem.at(w.item);
      EXPECT_FALSE(f["ok"].GetBool()) << w.item;
      if (!w.error.empty()) {
        EXPECT_EQ(str(f, "error"), w.error);
      }
      EXPECT_NE(str(f, "error"), "(none)");
      EXPECT_EQ(str(f, "kind"), w.kind) << w.item;
      if (w.status != 0) {
        EXPECT_EQ(f["status"].GetInt(), w.status) << w.item;
      }
    }

    const rapidjson::Value& summary = docs.back()["summary"];
    EXPECT_EQ(summary["ok"].GetInt(), 1);
    EXPECT_EQ(summary["failed"].GetInt(), 4);
    EXPECT_EQ(summary["bytes"].GetInt64(), 4);
    EXPECT_TRUE(summary["seconds"].IsNumber());
  }

  // Strict in text mode: the same lines as without it, status 2; all stored: 0.
  const ProcessResult text = run(args, {});
  const ProcessResult strictText = run(args, {{"RAVLO_STRICT", "1"}});
  EXPECT_EQ(sortedLines(strictText.out), sortedLines(text.out));
  EXPECT_EQ(strictText.err, "");  // no summary in a pipe
  EXPECT_EQ(strictText.status, 2);
  EXPECT_EQ(run({stored}, {{"RAVLO_STRICT", "1"}}).status, 0);
}

// Each retry of an item's requests counts as one more attempt: an upload
// answered 503 once, then stored; a deletion answered 503 every time.
TEST_F(ScriptingTest, AttemptsCountRetries) {
  const std::string file = dir.write("r.png", "R");
  int uploads = 0;
  fake.setResponder([&](const Received& r) -> Answer {
    const Answer later{
        .status = 503, .body = R"({"message":"busy"})", .headers = {{"Retry-After", "0"}}};
    if (r.method == "DELETE") return later;
    if (r.method == "POST" && uploads++ == 0) return later;
    return fake.defaultAnswer(r);
  });
  const EnvList env = {{"RAVLO_OUTPUT", "json"}, {"RAVLO_RETRIES", "2"}};
  auto upload = jsonLines(run({file}, env).out);
  ASSERT_EQ(upload.size(), 2u);
  EXPECT_TRUE(upload[0]["ok"].GetBool());
  EXPECT_EQ(upload[0]["attempts"].GetInt(), 2);
  auto removal = jsonLines(run({"delete", "r.png"}, env).out);
  ASSERT_EQ(removal.size(), 2u);
  EXPECT_FALSE(removal[0]["ok"].GetBool());
  EXPECT_EQ(removal[0]["attempts"].GetInt(), 3);
  EXPECT_EQ(jsonLines(run({file}, {{"RAVLO_OUTPUT", "json"}}).out)[0]["attempts"].GetInt(), 1);
}

TEST_F(ScriptingTest, DeleteAndListAsJson) {
  FakeListing listing;
  listing.files = numberedFiles(100);  // three pages of 45
  fake.setResponder([&](const Received& r) { return listing.answer(r); });
  const EnvList json = {{"RAVLO_OUTPUT", "json"}, {"RAVLO_STRICT", "1"}};

  // Every page, no prompt, nothing read from standard input.
  ProcessResult r = run({"list"}, json);
  EXPECT_EQ(r.status, 0);
  auto docs = jsonLines(r.out);
  ASSERT_EQ(docs.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(str(docs[i], "name"), "f" + std::to_string(i + 1));
    EXPECT_EQ(str(docs[i], "size"), listing.files[i].Size);
    EXPECT_EQ(str(docs[i], "url"), "http://" + fake.address() + "/files/f" + std::to_string(i + 1));
  }
  EXPECT_EQ(fake.requestCount(), 3u);

  r = run({"delete", "f1", "nothere"}, json);
  EXPECT_EQ(r.status, 2);
  docs = jsonLines(r.out);
  ASSERT_EQ(docs.size(), 3u) << r.out;
  std::map<std::string, bool> okByItem;
  for (std::size_t i = 0; i < 2; ++i) okByItem[str(docs[i], "item")] = docs[i]["ok"].GetBool();
  EXPECT_EQ(okByItem, (std::map<std::string, bool>{{"f1", true}, {"nothere", false}}));
  EXPECT_EQ(docs[2]["summary"]["failed"].GetInt(), 1);

  // The interactive deletion needs a person.
  const std::size_t before = fake.requestCount();
  r = run({"delete"}, json, "1\nd\ny\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("RAVLO_OUTPUT=json"), std::string::npos) << r.err;
  EXPECT_EQ(fake.requestCount(), before);

  // A failed listing: one object, and status 2 when strict.
  fake.setResponder([](const Received&) { return Answer{.status = 503, .body = "down"}; });
  r = run({"list"}, json);
  EXPECT_EQ(r.status, 2);
  docs = jsonLines(r.out);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_FALSE(docs[0]["ok"].GetBool());
  EXPECT_EQ(str(docs[0], "kind"), "http");
  EXPECT_EQ(docs[0]["status"].GetInt(), 503);
  EXPECT_EQ(run({"list"}, {}).status, 0);  // not strict: 0 as always
}

// What scripts read from the JSON lines, each output also read by jq: the
// size of a retried file once, usage errors off standard output, the status
// of a failed download, the attempts of a failed listing, and error texts
// escaped as the human lines are.
TEST_F(ScriptingTest, JsonFieldsScriptsRelyOn) {
  if (access("/usr/bin/jq", X_OK) != 0) GTEST_SKIP() << "jq is not installed";
  auto jq = [](const std::string& out) {
    ProcessResult r = runProcess("/usr/bin/jq", {"jq", "-c", "."}, {}, out);
    EXPECT_EQ(r.status, 0) << out << r.err;
    return splitLines(r.out).size();
  };
  const std::string file = dir.write("small.bin", std::string(1000, 'x'));
  int uploads = 0;
  fake.setResponder([&](const Received& r) -> Answer {
    if (r.path == "/missing") return {.status = 404, .body = "no"};
    if (r.method == "POST" && uploads++ == 0) {
      return {.status = 503, .body = "busy", .headers = {{"Retry-After", "0"}}};
    }
    if (r.method == "GET" && r.path == "/file-server") {
      return {.status = 503, .body = "busy", .headers = {{"Retry-After", "0"}}};
    }
    if (r.method == "DELETE") return {.body = R"({"code":1,"message":"no\tway"})"};
    return fake.defaultAnswer(r);
  });
  const EnvList json = {{"RAVLO_OUTPUT", "json"}, {"RAVLO_RETRIES", "1"}};

  ProcessResult r = run({file, fake.url("/missing")}, json);
  EXPECT_EQ(jq(r.out), 3u);
  auto docs = jsonLines(r.out);
  ASSERT_EQ(docs.size(), 3u) << r.out;
  for (const auto& doc : docs) {
    if (str(doc, "item") == file) {
      EXPECT_EQ(doc["attempts"].GetInt(), 2);
      EXPECT_EQ(doc["bytes"].GetInt(), 1000);
    } else if (doc.HasMember("item")) {
      EXPECT_EQ(str(doc, "kind"), "download");
      EXPECT_EQ(doc["status"].GetInt(), 404);
    } else {
      EXPECT_EQ(doc["summary"]["bytes"].GetInt(), 1000);
    }
  }

  r = run({"--bogus"}, json);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("unknown flag: --bogus"), std::string::npos) << r.err;
  EXPECT_EQ(run({"--bogus"}, {}).out, "unknown flag: --bogus\n");  // the text mode's streams

  r = run({"list"}, json);
  EXPECT_EQ(jq(r.out), 1u);
  docs = jsonLines(r.out);
  ASSERT_EQ(docs.size(), 1u) << r.out;
  EXPECT_EQ(docs[0]["attempts"].GetInt(), 2);

  // The same text as the human line, control characters made visible.
  r = run({"delete", "a"}, json);
  EXPECT_EQ(jq(r.out), 2u);
  EXPECT_EQ(str(jsonLines(r.out)[0], "error"), "no\\tway");
  EXPECT_EQ(run({"delete", "a"}, {}).out, "no\\tway\n");
}

}  // namespace
}  // namespace ravlo::test
