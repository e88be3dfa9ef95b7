// The reference service as several processes on one shared storage behind
// haproxy: every name handed out once under load, an instance killed in the
// middle of uploads, and the database away for a while.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/hashing.h"
#include "server/names.h"
#include "tests/process.h"
#include "tests/server_http.h"
#include "tests/service_cluster.h"
#include "tests/storage_backends.h"
#include "tests/support.h"
#include "tests/test_database.h"

namespace ravlo::test {
namespace {

using namespace std::chrono_literals;
using server::HttpReply;

constexpr char kFormType[] = "multipart/form-data; boundary=b";

// A form upload of one file NAME holding CONTENT.
std::string form(const std::string& name, const std::string& content) {
  return "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
         "\"\r\n\r\n" + content + "\r\n--b--\r\n";
}

std::string sha256Of(std::string_view data) {
  server::Hasher hash = server::newHasher();
  server::hashData(hash, data);
  return server::finishHash(hash);
}

// A form upload of NAME holding CONTENT to the service at URL, sent again
// after the wait a 503 asks for, as the client does: the object store may
// fail a write now and then, and the service answers that 503.
HttpReply upload(const std::string& url, const std::string& name, const std::string& content) {
  HttpReply reply;
  for (int attempt = 0; attempt < 10; attempt++) {
    reply = server::httpPost(url + "/file-server", form(name, content), kFormType);
    if (reply.status != 503) break;
    const std::string wait = reply.header("Retry-After");
    std::this_thread::sleep_for(std::chrono::seconds(wait.empty() ? 1 : std::stoi(wait)));
  }
  return reply;
}

// What a one-file upload reply says was stored: its path and its digest in
// hex; an empty path when it stored nothing.
struct Stored {
  std::string path, sha256;
};

Stored storedOf(const HttpReply& reply) {
  rapidjson::Document d;
  d.Parse(reply.body.data(), reply.body.size());
  if (reply.status != 200 || d.HasParseError() || !d.IsObject() || !d.HasMember("data")) return {};
  const rapidjson::Value& data = d["data"];
  if (!data.IsObject() || !data.HasMember("uploaded") || !data.HasMember("sha256")) return {};
  const rapidjson::Value& uploaded = data["uploaded"];
  if (!uploaded.IsArray() || uploaded.Size() != 1 || !uploaded[0].IsString()) return {};
  std::string path = uploaded[0].GetString();
  const rapidjson::Value& digests = data["sha256"];
  if (!digests.IsObject() || !digests.HasMember(path.c_str())) return {};
  return {path, digests[path.c_str()].GetString()};
}

// Every name the service at URL lists, page by page, sorted; none when a
// page fails.
std::optional<std::vector<std::string>> listedNames(const std::string& url) {
  std::vector<std::string> names;
  for (int page = 1;; page++) {
    HttpReply r = server::httpRequest(
        "GET", url + "/file-server?page_size=1000&page=" + std::to_string(page));
    rapidjson::Document d;
    d.Parse(r.body.data(), r.body.size());
    if (r.status != 200 || d.HasParseError() || !d.IsObject() || !d.HasMember("data")) {
      return std::nullopt;
    }
    const rapidjson::Value& files = d["data"]["files"];
    for (const auto& file : files.GetArray()) names.push_back(file["name"].GetString());
    if (files.Empty() || names.size() >= d["data"]["total"].GetUint64()) break;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Waits, a minute at most, until DONE holds.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whether the service at URL comes to list exactly NAMES (sorted). A change
// through one instance reaches the others' listings within a second; a
// minute is left for a busy machine.
::testing::AssertionResult listsExactly(const std::string& url,
                                        const std::vector<std::string>& names) {
  std::optional<std::vector<std::string>> listed;
  if (eventually([&] { return (listed = listedNames(url)) == names; })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << url << " lists " << (listed ? std::to_string(listed->size()) : "nothing") << " of "
         << names.size() << " names";
}

// Runs EACH(I) for I from 0 to COUNT - 1 on WIDTH threads at once.
void inParallel(int count, int width, const std::function<void(int)>& each) {
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < width; t++) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < count;) each(i);
    });
  }
  for (auto& t : threads) t.join();
}

// How often NEEDLE occurs in TEXT.
int occurrences(const std::string& text, std::string_view needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

// Instances of the service on shared storage, behind haproxy.
class ClusterConcurrency : public ::testing::Test {
 protected:
  // Starts COUNT instances on a database and bucket of the test's own on
  // the test run's shared services, with the service's flags EXTRA; with
  // OWN_DATABASE, on a PostgreSQL cluster of the test's own instead, which
  // the test may stop.
  void start(int count, bool ownDatabase = false, const std::vector<std::string>& extra = {}) {
    auto services = sharedServices();
    if (!services && servicesRequired()) FAIL() << kSharedServicesMissing;
    if (!services) GTEST_SKIP() << kSharedServicesMissing;
    if (ownDatabase) {
      database.emplace();
      ASSERT_TRUE(database->failure.empty()) << database->failure;
      settings.database = database->conninfo;
      settings.s3Endpoint = services->endpoint;
      settings.s3Bucket = "ravlo-test-" + server::hexText(server::secureRandomBytes(8));
      settings.s3Region = services->region;
      settings.s3Credentials = services->credentials;
    } else {
      Status opened = shared.open(*services);
      ASSERT_TRUE(opened) << opened.error();
      settings = shared.settings({});
    }
    std::vector<std::string> flags = storageFlags(settings);
    flags.insert(flags.end(), extra.begin(), extra.end());
    Status started = cluster.start(count, flags);
    ASSERT_TRUE(started) << started.error();
  }

  bool ready() const { return !HasFatalFailure() && !IsSkipped(); }

  SharedTestStorage shared;
  std::optional<LocalCluster> database;
  server::Settings settings;
  ServiceCluster cluster;
};

class ClusterNamesConcurrency : public ClusterConcurrency,
                                public ::testing::WithParamInterface<int> {};

// 2,000 uploads of 20 names, 50 at a time, spread over the instances: each
// numbered name handed out once, as in one folder, each file stored whole
// and listed by every instance.
TEST_P(ClusterNamesConcurrency, EveryNameIsHandedOutOnce) {
  start(GetParam());
  if (!ready()) return;
  const std::vector<std::string> names = {
      "a.txt",     "b.txt",    "report.pdf", "photo.jpeg",     "archive.tar.gz",
      "README",    ".profile", "x.y.z",      "with space.txt", "报告.pdf",
      "data.csv",  "notes.md", "c",          "d.bin",          "e.json",
      "f (1).txt", "g.tar",    "h.log",      "i.html",         "j.png"};
  constexpr int kUploads = 2000;
  const int perName = kUploads / static_cast<int>(names.size());
  auto content = [](int i) { return "upload " + std::to_string(i) + "\n"; };
  std::vector<HttpReply> replies(kUploads);
  inParallel(kUploads, 50, [&](int i) {
    replies[i] = upload(cluster.url(), names[i % names.size()], content(i));
  });

  std::map<std::string, int> uploadOf;  // by stored path
  for (int i = 0; i < kUploads; i++) {
    Stored stored = storedOf(replies[i]);
    ASSERT_FALSE(stored.path.empty()) << "upload " << i << ": " << replies[i].status << " "
                                      << replies[i].body << replies[i].error << "\n"
                                      << cluster.trouble();
    EXPECT_EQ(stored.sha256, server::hexText(sha256Of(content(i))));
    ASSERT_TRUE(uploadOf.emplace(stored.path, i).second) << stored.path << " handed out twice";
  }
  std::vector<std::string> expected;
  for (const std::string& name : names) {
    for (int n = 0; n < perName; n++)
      expected.push_back(n == 0 ? name : server::numberedName(name, n));
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> paths;
  for (const auto& [path, i] : uploadOf) paths.push_back(path);
  std::vector<std::string> expectedPaths;
  for (const std::string& name : expected) expectedPaths.push_back(server::storedEntry(name));
  std::sort(expectedPaths.begin(), expectedPaths.end());
  EXPECT_EQ(paths, expectedPaths);
  EXPECT_EQ(uploadOf.count("/files/a%20%281%29.txt"), 1u) << "numbered as in a folder";
  for (int k = 0; k < cluster.size(); k++) {
    EXPECT_GT(occurrences(cluster.log(k), "POST \"/file-server\" 200"), 0)
        << "instance " << k << " stored nothing";
  }

  // Whole, through each instance in turn.
  std::vector<std::pair<std::string, int>> stored(uploadOf.begin(), uploadOf.end());
  std::vector<std::string> wrong(stored.size());
  inParallel(static_cast<int>(stored.size()), 50, [&](int n) {
    const auto& [path, i] = stored[n];
    HttpReply got = server::httpRequest("GET", cluster.instanceURL(n % cluster.size()) + path);
    if (got.status != 200 || got.body != content(i) ||
        got.header("Repr-Digest") != server::reprDigest(sha256Of(content(i)))) {
      wrong[n] = path + ": " + std::to_string(got.status) + " " + got.body + got.error;
    }
  });
  for (const std::string& w : wrong) EXPECT_EQ(w, "") << cluster.trouble();
  for (int k = 0; k < cluster.size(); k++)
    EXPECT_TRUE(listsExactly(cluster.instanceURL(k), expected));
}

INSTANTIATE_TEST_SUITE_P(Instances, ClusterNamesConcurrency, ::testing::Values(2, 3),
                         [](const auto& info) { return info.param == 2 ? "Two" : "Three"; });

// One of two instances killed with SIGKILL during 200 uploads, while it
// also holds an upload half written: every upload reported stored, and
// every name, comes back whole; the sweep of an instance's start then
// leaves no object without a name.
TEST_F(ClusterConcurrency, KilledInstanceLosesNoStoredFile) {
  // The cut upload stays silent while the others run, however long they take.
  start(2, false, {"--idle-timeout", "3600"});
  if (!ready()) return;
  // The cut upload: its first part in the bucket, its sender held until the
  // instance is gone (or the test ends).
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  const std::string cutBody = form("cut.bin", std::string(20 << 20, 'c'));
  net::BodySource cutSource =
      server::pausingBody(cutBody, cutBody.size() - (2 << 20), [&] { resumed.wait(); });
  auto cut = std::async(std::launch::async, [&] {
    return server::httpRequest("POST", cluster.instanceURL(0) + "/file-server", &cutSource,
                               {{"Content-Type", kFormType}});
  });
  std::unique_ptr<std::promise<void>, void (*)(std::promise<void>*)> release(
      &resume, [](std::promise<void>* p) {
        try {
          p->set_value();
        } catch (const std::future_error&) {
        }
      });
  ASSERT_TRUE(eventually([&] {
    auto unnamed = unnamedObjects(settings);
    return unnamed && !unnamed->empty();
  })) << "the cut upload never reached the bucket";

  constexpr int kUploads = 200;
  std::vector<std::string> contents(kUploads);
  for (int i = 0; i < kUploads; i++) {
    // Some large enough to go up in parts.
    contents[i] = "upload " + std::to_string(i) + "\n";
    contents[i].resize(i % 40 == 7 ? (9 << 20) + i : 1000 * (i % 50 + 1), char('a' + i % 26));
  }
  auto nameOf = [](int i) { return "f" + std::to_string(1000 + i) + ".bin"; };
  std::map<std::string, int> uploadOf;  // by name
  for (int i = 0; i < kUploads; i++) uploadOf[nameOf(i)] = i;
  std::vector<HttpReply> replies(kUploads);
  std::atomic<int> answered{0};
  inParallel(kUploads, 20, [&](int i) {
    replies[i] = upload(cluster.url(), nameOf(i), contents[i]);
    if (++answered == 50) {
      cluster.kill(0);
      release.reset();
    }
  });
  release.reset();
  EXPECT_NE(cut.get().status, 200);

  // Every name reported stored is listed by the instance left, and every
  // listed name comes back whole with its digest.
  std::vector<std::string> told;
  for (int i = 0; i < kUploads; i++) {
    Stored stored = storedOf(replies[i]);
    if (stored.path.empty()) continue;
    EXPECT_EQ(stored.path, server::storedEntry(nameOf(i)));
    EXPECT_EQ(stored.sha256, server::hexText(sha256Of(contents[i])));
    told.push_back(nameOf(i));
  }
  EXPECT_GE(told.size(), 50u);
  std::optional<std::vector<std::string>> listed;
  EXPECT_TRUE(eventually([&] {
    listed = listedNames(cluster.instanceURL(1));
    return listed && std::includes(listed->begin(), listed->end(), told.begin(), told.end());
  })) << "a file reported stored is not listed";
  ASSERT_TRUE(listed);
  for (const std::string& name : *listed) {
    ASSERT_EQ(uploadOf.count(name), 1u) << name << " was never sent";
    const int i = uploadOf[name];
    HttpReply got = server::httpRequest("GET", cluster.url() + server::storedEntry(name));
    EXPECT_EQ(got.status, 200) << name;
    EXPECT_TRUE(got.body == contents[i]) << name << " came back altered";
    EXPECT_EQ(got.header("Repr-Digest"), server::reprDigest(sha256Of(contents[i]))) << name;
  }

  // The objects the killed instance was writing, made as old as abandoned
  // ones: the instance started again sweeps them at its start.
  auto abandoned = sqlColumn(settings.database,
                             "UPDATE pending_objects SET touched = touched - interval '1 day' "
                             "WHERE state = 'writing' RETURNING object_key");
  ASSERT_TRUE(abandoned) << abandoned.error();
  EXPECT_FALSE(abandoned->empty()) << "the cut upload's object is pending";
  Status restarted = cluster.restart(0);
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_TRUE(eventually([&] {
    auto pending = sqlColumn(settings.database, "SELECT object_key FROM pending_objects");
    return pending && pending->empty();
  })) << cluster.trouble();
  auto unnamed = unnamedObjects(settings);
  ASSERT_TRUE(unnamed) << unnamed.error();
  EXPECT_EQ(*unnamed, std::vector<std::string>()) << "objects without a name";
}

// The database stopped for ten seconds under two instances: requests get
// 503 with Retry-After meanwhile, the client's uploads are sent again after
// the wait asked for, and the service recovers by itself, losing nothing and
// storing nothing twice.
TEST_F(ClusterConcurrency, DatabaseAwayForTenSeconds) {
  start(2, true);
  if (!ready()) return;
  TempDir dir;
  const EnvList env{
      {"UPLOAD_IP", cluster.url()}, {"RAVLO_OUTPUT", "json"}, {"RAVLO_RETRIES", "20"}};
  ProcessResult before = runProgram({dir.write("before.txt", "before")}, env);
  ASSERT_NE(before.out.find(R"("ok":true)"), std::string::npos) << before.out << before.err;

  ASSERT_TRUE(database->stop());
  const auto stopped = std::chrono::steady_clock::now();
  for (int k = 0; k < cluster.size(); k++) {
    SCOPED_TRACE(cluster.instanceURL(k));
    HttpReply refused = server::httpPost(cluster.instanceURL(k) + "/file-server",
                                         form("probe.txt", "p"), kFormType);
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_NE(refused.header("Retry-After"), "");
    EXPECT_EQ(server::httpRequest("GET", cluster.instanceURL(k) + "/files/before.txt").status, 503);
    // The listing too, once the instance noticed that the changes stopped.
    EXPECT_TRUE(eventually([&] {
      return server::httpRequest("GET", cluster.instanceURL(k) + "/file-server").status == 503;
    }));
  }

  // The client's first transfers are refused while the database is away.
  auto refusals = [&] {
    int n = 0;
    for (int k = 0; k < cluster.size(); k++) {
      n += occurrences(cluster.log(k), "POST \"/file-server\" 503");
    }
    return n;
  };
  const int probes = refusals();
  std::vector<std::string> expected{"before.txt"};
  for (int i = 0; i < 10; i++) {
    expected.push_back("during-" + std::to_string(i) + ".txt");
    dir.write("during/" + expected.back(), "during " + std::to_string(i));
  }
  Process client = startProgram({dir.file("during")}, env);
  ASSERT_TRUE(eventually([&] { return refusals() >= probes + 5; }))
      << "the client's uploads never reached the service";
  std::this_thread::sleep_until(stopped + 10s);
  ASSERT_TRUE(database->start());

  ProcessResult r = waitProcess(client, 180s);
  EXPECT_EQ(r.status, 0) << r.err;
  int items = 0, retried = 0;
  for (const std::string& line : splitLines(r.out)) {
    if (!line.starts_with(R"({"item":)")) continue;
    items++;
    EXPECT_NE(line.find(R"("ok":true)"), std::string::npos) << line;
    if (!std::regex_search(line, std::regex(R"("attempts":1[,}])"))) retried++;
  }
  EXPECT_EQ(items, 10) << r.out;
  EXPECT_GT(retried, 0) << r.out;
  std::sort(expected.begin(), expected.end());
  for (int k = 0; k < cluster.size(); k++)
    EXPECT_TRUE(listsExactly(cluster.instanceURL(k), expected));
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(
        server::httpRequest("GET", cluster.url() + "/files/during-" + std::to_string(i) + ".txt")
            .body,
        "during " + std::to_string(i));
  }
}

}  // namespace
}  // namespace ravlo::test
