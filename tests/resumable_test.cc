// Resumable uploads against the route of a fake service: continued from the
// offset the service confirms after cuts, damaged pieces, lost replies and
// expiry, within the retry budget, and across runs through the records in
// the state folder; then the program's own lines and JSON objects.
#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "client/resumable.h"
#include "client/service.h"
#include "client/state.h"
#include "client/verify.h"
#include "os/private_file.h"
#include "tests/fake_service.h"
#include "tests/fake_tus.h"
#include "tests/process.h"
#include "tests/support.h"
#include "tests/temp_dir.h"

namespace ravlo {
namespace {

using net::Duration;
using test::Answer;
using test::FakeService;
using test::FakeTus;
using test::Received;

std::string randomBytes(std::size_t n, unsigned seed = 1) {
  std::mt19937 engine(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(engine());
  return out;
}

constexpr std::size_t kSize = 3 << 20;

struct Rig {
  FakeService fake;
  FakeTus tus{fake};
  test::TempDir tmp;
  std::string content = randomBytes(kSize);
  std::string file = tmp.write("big file.bin", content);
  std::string state = tmp.path + "/state";
  std::mutex mu;
  std::vector<Duration> waits;

  Service service(int retries = 2, bool verify = true) {
    Settings s{.ip = "http://" + fake.address()};
    s.retries = retries;
    s.verify = verify;
    s.stateDir = state;
    Service svc = newService(s);
    svc.httpClient.retry.random = [] { return 0.5; };
    svc.httpClient.retry.sleep = [this](Duration d) {
      std::lock_guard lock(mu);
      waits.push_back(d);
    };
    return svc;
  }

  std::vector<Received> requests(std::string_view method) const {
    std::vector<Received> out;
    for (auto& r : fake.requests()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }
};

// What a stored upload of the fake holds.
std::string storedData(const FakeTus& tus) {
  for (const auto& [id, u] : tus.uploads()) {
    if (!u.stored.empty()) return u.data;
  }
  return "";
}

TEST(ResumableConcurrency, DiscoveryNeedsATusAdvertisement) {
  FakeService fake;
  FakeTus tus(fake);
  const Service service = newService({.ip = "http://" + fake.address()});
  ResumableRoute route;
  EXPECT_TRUE(route.offered(service));
  EXPECT_TRUE(route.offered(service));
  EXPECT_EQ(fake.requestCount(), 1u);  // once per run
  EXPECT_EQ(fake.requests()[0].path, "/file-server/uploads");
  EXPECT_FALSE(fake.requests()[0].hasHeader("Tus-Resumable"));

  const struct {
    int status;
    test::HeaderList headers;
    bool offered;
  } cases[] = {
      {204, {{"Tus-Resumable", "1.0.0"}, {"Tus-Version", "1.0.0"}}, true},
      {200, {{"Tus-Resumable", "1.0.0"}, {"Tus-Version", "2.0.0, 1.0.0"}}, true},
      {204, {{"Tus-Version", "1.0.0"}}, false},
      {204, {{"Tus-Resumable", "1.0.0"}, {"Tus-Version", "0.2.2"}}, false},
      {404, {{"Tus-Resumable", "1.0.0"}, {"Tus-Version", "1.0.0"}}, false},
      {405, {}, false},
  };
  for (const auto& c : cases) {
    ServiceReply reply;
    reply.status = c.status;
    reply.headers = c.headers;
    EXPECT_EQ(advertisesResumable(reply), c.offered) << c.status;
  }
}

// A cut at a quarter, a half and three quarters: each continuation starts at
// the offset the service confirmed, and since each moved the offset on, the
// default two retries are never used up.
TEST(ResumableConcurrency, CutsContinueFromTheConfirmedOffset) {
  Rig s;
  s.tus.cuts = {kSize / 4, kSize / 2, kSize * 3 / 4};
  const Service service = s.service();
  UploadDetails details;
  auto stored = uploadResumable(service, s.file, nullptr, nullptr, &details);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->root, "http://" + s.fake.address());
  EXPECT_EQ(stored->entries, std::vector<std::string>{"/files/big%20file.bin"});
  EXPECT_EQ(storedData(s.tus), s.content);

  std::vector<std::string> offsets;
  for (const auto& r : s.requests("PATCH")) {
    offsets.push_back(r.header("Upload-Offset"));
    EXPECT_EQ(r.bodySize, kSize - std::stoull(r.header("Upload-Offset")));
    EXPECT_EQ(r.header("Content-Type"), "application/offset+octet-stream");
    EXPECT_EQ(r.header("Tus-Resumable"), "1.0.0");
  }
  EXPECT_EQ(offsets,
            (std::vector<std::string>{"0", std::to_string(kSize / 4), std::to_string(kSize / 2),
                                      std::to_string(kSize * 3 / 4)}));
  EXPECT_EQ(s.requests("HEAD").size(), 3u);
  EXPECT_EQ(s.waits, std::vector<Duration>(3, Duration(1000)));
  // Hashed from the file's start, and checked against the service's.
  ASSERT_TRUE(details.local);
  EXPECT_EQ(test::reprDigest(s.content).find("sha-256=:"), 0u);
  auto verified = verifyStored(service, s.file, *stored, details);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->size(), 64u);
  EXPECT_FALSE(details.resumed);  // nothing came from an earlier run
  // Done: no record is left.
  EXPECT_FALSE(std::filesystem::exists(s.state) && !std::filesystem::is_empty(s.state));
}

// Each fault is answered to the first PATCH only.
TEST(ResumableConcurrency, FaultsOfOnePatch) {
  const struct {
    const char* what;
    int status;
    int posts;    // creations in all
    bool waited;  // a wait before the next attempt
  } cases[] = {
      {"checksum mismatch: resent from the confirmed offset", 460, 1, false},
      {"wrong offset: asked again", 409, 1, false},
      {"expired: a new upload", 410, 2, false},
      {"unknown: a new upload", 404, 2, false},
      {"service error: waited and continued", 503, 1, true},
      {"gateway error: waited and continued", 502, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig s;
    bool answered = false;
    s.tus.fault = [&](const Received& r) -> std::optional<Answer> {
      if (r.method != "PATCH" || answered) return std::nullopt;
      answered = true;
      return Answer{c.status, R"({"code":1,"message":"x"})"};
    };
    const Service service = s.service();
    auto stored = uploadResumable(service, s.file, nullptr, nullptr, nullptr);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(storedData(s.tus), s.content);
    EXPECT_EQ(s.requests("POST").size(), static_cast<std::size_t>(c.posts));
    EXPECT_EQ(s.waits.size(), c.waited ? 1u : 0u);
  }
}

// Failures that don't move the offset use up the retries; the last one's
// text is the item's, as with a form upload. A refusal is final.
TEST(ResumableConcurrency, RetriesUsedUpOrRefused) {
  const struct {
    int status;
    const char* body;
    std::size_t patches;
    const char* line;
    bool recordKept;
  } cases[] = {
      {503, "busy", 3,
       "请求失败: Patch \"http://ADDR/file-server/uploads/1\": HTTP 503 Service Unavailable", true},
      {413, R"({"code":1,"message":"文件过大"})", 1, "上传失败: 文件过大", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Rig s;
    s.tus.fault = [&](const Received& r) -> std::optional<Answer> {
      if (r.method != "PATCH") return std::nullopt;
      return Answer{c.status, c.body, c.status == 503 ? "text/plain" : "application/json"};
    };
    const Service service = s.service();
    auto stored = uploadResumable(service, s.file, nullptr, nullptr, nullptr);
    ASSERT_FALSE(stored);
    std::string want = c.line;
    if (auto at = want.find("ADDR"); at != std::string::npos) want.replace(at, 4, s.fake.address());
    EXPECT_EQ(stored.error(), want);
    EXPECT_EQ(s.requests("PATCH").size(), c.patches);
    auto record = loadRecord(s.state, service.url, s.file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->has_value(), c.recordKept);
  }
}

// The reply to the last PATCH is lost: a HEAD tells the result, and nothing
// is sent again.
TEST(ResumableConcurrency, LostLastReplyLearnedByHead) {
  Rig s;
  s.tus.loseFinalReply = true;
  const Service service = s.service();
  auto stored = uploadResumable(service, s.file, nullptr, nullptr, nullptr);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->entries, std::vector<std::string>{"/files/big%20file.bin"});
  EXPECT_EQ(s.tus.patchedBytes(), kSize);
  EXPECT_EQ(s.requests("PATCH").size(), 1u);
}

// A run that stops leaves its record; the next one continues the upload,
// unless the file changed meanwhile.
TEST(ResumableConcurrency, AcrossRunsThroughTheRecord) {
  Rig s;
  s.tus.cuts = {kSize / 2};
  {
    const Service once = s.service(0);
    EXPECT_FALSE(uploadResumable(once, s.file, nullptr, nullptr, nullptr));
  }
  auto record = loadRecord(s.state, "http://" + s.fake.address() + "/file-server", s.file);
  ASSERT_TRUE(record && record->has_value());
  EXPECT_EQ((*record)->location, "http://" + s.fake.address() + "/file-server/uploads/1");
  EXPECT_EQ((*record)->size, kSize);

  const Service again = s.service();
  UploadDetails details;
  auto stored = uploadResumable(again, s.file, nullptr, nullptr, &details);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(details.resumed, std::optional<std::uint64_t>(kSize / 2));
  EXPECT_EQ(s.requests("POST").size(), 1u);
  EXPECT_EQ(storedData(s.tus), s.content);
  EXPECT_FALSE(loadRecord(s.state, again.url, s.file)->has_value());

  // Left unfinished again, then the file changes: a new upload.
  s.tus.cuts = {kSize / 2};
  EXPECT_FALSE(uploadResumable(s.service(0), s.file, nullptr, nullptr, nullptr));
  std::string changed = randomBytes(kSize + 1, 2);
  s.tmp.write("big file.bin", changed);
  UploadDetails fresh;
  ASSERT_TRUE(uploadResumable(s.service(), s.file, nullptr, nullptr, &fresh));
  EXPECT_FALSE(fresh.resumed);
  EXPECT_EQ(s.requests("POST").size(), 3u);
  EXPECT_EQ(s.requests("PATCH").back().header("Upload-Offset"), "0");
}

// An expired upload named by a record: started over.
TEST(ResumableConcurrency, ExpiredRecordStartsOver) {
  Rig s;
  s.tus.cuts = {kSize / 2};
  EXPECT_FALSE(uploadResumable(s.service(0), s.file, nullptr, nullptr, nullptr));
  s.tus.expireAll();
  UploadDetails details;
  auto stored = uploadResumable(s.service(), s.file, nullptr, nullptr, &details);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_FALSE(details.resumed);
  EXPECT_EQ(s.requests("POST").size(), 2u);
}

// The program, with files from 1 KiB up sent resumably.
struct Program {
  FakeService fake;
  FakeTus tus{fake};
  test::TempDir tmp;

  test::ProcessResult run(const std::vector<std::string>& args, test::EnvList env = {}) {
    env.insert(env.begin(), {{"UPLOAD_IP", "http://" + fake.address()},
                             {"RAVLO_RESUMABLE_MIN", "1024"},
                             {"XDG_STATE_HOME", tmp.path + "/state"},
                             {"RAVLO_RETRIES", "2"}});
    return test::runProgram(args, env);
  }
};

TEST(ResumableProgram, LinesAndObjectsAsForFormUploads) {
  Program p;
  const std::string big = p.tmp.write("big.bin", randomBytes(4096));
  const std::string small = p.tmp.write("small.txt", "hi");
  auto text = p.run({big});
  EXPECT_EQ(text.out, "http://" + p.fake.address() + "/files/big.bin\n");
  EXPECT_EQ(text.status, 0);

  auto json = p.run({big, small}, {{"RAVLO_OUTPUT", "json"}});
  const auto lines = test::sortedLines(json.out);
  ASSERT_EQ(lines.size(), 3u) << json.out;
  EXPECT_NE(lines[0].find(R"("item":")" + big + R"(","ok":true)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("sha256":")"), std::string::npos);
  // The small file went as a form, answered by a service without digests.
  EXPECT_NE(lines[1].find(small), std::string::npos);
  EXPECT_EQ(lines[1].find("sha256"), std::string::npos);
  // OPTIONS once per run, and only for a large file.
  std::size_t options = 0;
  for (const auto& r : p.fake.requests()) options += r.method == "OPTIONS";
  EXPECT_EQ(options, 2u);
}

TEST(ResumableProgram, NoRouteSmallFilesAndVerifyOff) {
  Program p;
  p.tus.advertise = false;
  const std::string big = p.tmp.write("big.bin", randomBytes(4096));
  auto r = p.run({big});
  EXPECT_EQ(r.out, "http://" + p.fake.address() + "/files/big.bin\n");
  auto requests = p.fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "OPTIONS");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/file-server");
  EXPECT_EQ(requests[1].header("Want-Repr-Digest"), "sha-256=9");

  // Small files never cost a request more; without verification nothing
  // asks for a digest.
  Program q;
  const std::string small = q.tmp.write("small.txt", "hi");
  q.run({small}, {{"RAVLO_VERIFY", "0"}});
  ASSERT_EQ(q.fake.requestCount(), 1u);
  EXPECT_FALSE(q.fake.requests()[0].hasHeader("Want-Repr-Digest"));
  q.run({small}, {{"RAVLO_RESUMABLE_MIN", "0"}});
  EXPECT_EQ(q.fake.requestCount(), 2u);
}

// A stored copy whose digest differs fails the item and is deleted, for a
// form upload and a resumable one alike.
TEST(ResumableProgram, MismatchedCopyDeleted) {
  for (const bool resumable : {true, false}) {
    SCOPED_TRACE(resumable);
    Program p;
    const std::string wrong = std::string(64, 'a');
    p.tus.reportedDigest = "sha-256=:" + std::string(43, 'A') + "=:";
    if (!resumable) {
      p.fake.setResponder([&](const Received& r) -> Answer {
        if (r.method == "POST") {
          return {
              200,
              R"({"code":0,"data":{"uploaded":["/files/a%20b.bin"],"sha256":{"/files/a%20b.bin":")" +
                  wrong + R"("}}})"};
        }
        return p.fake.defaultAnswer(r);
      });
    }
    const std::string file = p.tmp.write("a b.bin", randomBytes(4096));
    auto r = p.run({file}, {{"RAVLO_OUTPUT", "json"}});
    const std::string line = "上传失败: " + file + ": 已存储的文件与本地文件不同 (sha-256)";
    EXPECT_NE(r.out.find("\"error\":\"" + line + "\",\"kind\":\"digest\""), std::string::npos)
        << r.out;
    auto text = p.run({file}, {{"RAVLO_OUTPUT", "text"}});
    EXPECT_EQ(text.out, line + "\n");
    std::vector<std::string> deleted;
    for (const auto& req : p.fake.requests()) {
      if (req.method == "DELETE" && req.path == "/file-server") deleted.push_back(req.query);
    }
    EXPECT_EQ(deleted, std::vector<std::string>(2, "filename=a+b.bin"));
  }
}

TEST(ResumableProgram, ContinuedRunReportsResumedAndUnreadableRecordWarns) {
  Program p;
  const std::string content = randomBytes(1 << 20);
  const std::string file = p.tmp.write("big.bin", content);
  p.tus.cuts = {1 << 19};
  auto first = p.run({file}, {{"RAVLO_RETRIES", "0"}});
  EXPECT_NE(first.out.find("请求失败: Patch"), std::string::npos) << first.out;
  auto second = p.run({file}, {{"RAVLO_OUTPUT", "json"}});
  EXPECT_NE(second.out.find(R"("resumed":524288)"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(R"("bytes":524288)"), std::string::npos) << second.out;

  // A record that can't be read: a warning, and a new upload.
  const std::string dir = p.tmp.path + "/state/ravlo-upload";
  p.tus.cuts = {1 << 19};
  p.run({file}, {{"RAVLO_RETRIES", "0"}});
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ofstream(e.path()) << "{garbage";
  }
  auto third = p.run({file});
  EXPECT_EQ(third.out, "http://" + p.fake.address() + "/files/big.bin\n");
  EXPECT_NE(third.err.find("警告: 忽略无法读取的续传记录"), std::string::npos) << third.err;
}

// SIGTERM during the data ends the program as before and leaves the
// partial upload and its record: the next run continues it.
TEST(ResumableProgram, SigtermLeavesTheUploadForTheNextRun) {
  Program p;
  const std::string file = p.tmp.write("big.bin", randomBytes(4 << 20));
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false, released = false;
  p.fake.setBeforeBody([&](const Received& r) {
    if (r.method != "PATCH") return;
    std::unique_lock lock(mu);
    if (released) return;
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  const std::string dir = p.tmp.path + "/state/ravlo-upload";
  {
    test::Process child = test::startProgram({file}, {{"UPLOAD_IP", "http://" + p.fake.address()},
                                                      {"RAVLO_RESUMABLE_MIN", "1024"},
                                                      {"XDG_STATE_HOME", p.tmp.path + "/state"}});
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return reached; }));
    }
    ::kill(child.pid, SIGTERM);
    auto ended = test::waitProcess(child);
    EXPECT_EQ(ended.status, 143);
    EXPECT_EQ(ended.out, "");
  }
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  // Only the record is left, for the next run.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    left.push_back(e.path().extension().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{".upload"});

  auto again = p.run({file}, {{"RAVLO_OUTPUT", "json"}});
  EXPECT_NE(again.out.find(R"("ok":true)"), std::string::npos)
      << again.out << again.err << " status " << again.status;
  EXPECT_NE(again.out.find(R"("resumed":)"), std::string::npos) << again.out;
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::size_t posts = 0;
  for (const auto& r : p.fake.requests()) posts += r.method == "POST";
  EXPECT_EQ(posts, 1u);
}

}  // namespace
}  // namespace ravlo
