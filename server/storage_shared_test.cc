// Two services on one database and bucket: each name handed out once, each
// service listing what the other stored, and a resumable upload begun
// through one and finished through the other; and a service whose database
// goes away and comes back. The single-service behaviour of shared storage
// is covered by the service's own tests, which run on it.
#include "server/storage_shared.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "server/hashing.h"
#include "server/names.h"
#include "server/service.h"
#include "tests/loopback_service.h"
#include "tests/server_http.h"
#include "tests/storage_backends.h"
#include "tests/temp_dir.h"
#include "tests/test_database.h"

namespace ravlo::server {
namespace {

std::string form(const std::string& name, const std::string& content) {
  return "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
         "\"\r\n\r\n" + content + "\r\n--b--\r\n";
}

std::string sha256Of(std::string_view data) {
  Hasher h = newHasher();
  hashData(h, data);
  return finishHash(h);
}

// The "total" of a listing reply; -1 when there is none.
long totalOf(const std::string& body) {
  size_t at = body.find("\"total\":");
  return at == std::string::npos ? -1 : std::stol(body.substr(at + 8));
}

class SharedStorageConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = test::sharedServices();
    if (!services && test::servicesRequired()) FAIL() << test::kSharedServicesMissing;
    if (!services) GTEST_SKIP() << test::kSharedServicesMissing;
    auto opened = shared.open(*services);
    ASSERT_TRUE(opened) << opened.error();
    // Started at once, so that both make the schema at the same moment.
    std::vector<std::future<Result<std::unique_ptr<Service>>>> starting;
    for (int i = 0; i < 2; i++) {
      starting.push_back(std::async(std::launch::async, [this, i] {
        return startLoopbackService(shared.settings({}), dir.file("unused" + std::to_string(i)));
      }));
    }
    for (auto& s : starting) {
      auto started = s.get();
      ASSERT_TRUE(started) << started.error();
      instances.push_back(std::move(started).value());
    }
  }

  void TearDown() override { instances.clear(); }

  const std::string& url(int i) { return instances[static_cast<size_t>(i)]->url; }

  // Waits up to a minute for instance I to list COUNT files.
  bool lists(int i, long count) {
    for (int n = 0; n < 6000; n++) {
      if (totalOf(httpRequest("GET", url(i) + "/file-server").body) == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Creates a resumable upload of LENGTH bytes for NAME through instance I;
  // returns its path.
  std::string createUpload(int i, const std::string& name, size_t length) {
    auto created = httpRequest("POST", url(i) + "/file-server/uploads", nullptr,
                               tus({{"Upload-Length", std::to_string(length)},
                                    {"Upload-Metadata", "filename " + base64Encode(name)}}));
    EXPECT_EQ(created.status, 201) << created.body;
    return "/file-server/" + created.header("Location");
  }

  // Sends BODY at OFFSET of the upload PATH through instance I.
  HttpReply patchUpload(int i, const std::string& path, size_t offset, const std::string& body) {
    net::BodySource source = pausingBody(body, body.size(), [] {});
    return httpRequest("PATCH", url(i) + path, &source,
                       tus({{"Upload-Offset", std::to_string(offset)},
                            {"Content-Type", "application/offset+octet-stream"}}));
  }

  static net::Headers tus(net::Headers more = {}) {
    more.push_back({"Tus-Resumable", "1.0.0"});
    return more;
  }

  test::TempDir dir;
  test::SharedTestStorage shared;
  std::vector<std::unique_ptr<Service>> instances;
};

TEST_F(SharedStorageConcurrency, OneNameThroughTwoServicesIsHandedOutOnce) {
  constexpr int kUploads = 40;
  std::vector<std::future<HttpReply>> replies;
  for (int i = 0; i < kUploads; i++) {
    replies.push_back(std::async(std::launch::async, [this, i] {
      return httpPost(url(i % 2) + "/file-server", form("same.txt", "content " + std::to_string(i)),
                      "multipart/form-data; boundary=b");
    }));
  }
  std::set<std::string> paths, wanted;
  for (int i = 0; i < kUploads; i++) {
    HttpReply r = replies[static_cast<size_t>(i)].get();
    ASSERT_EQ(r.status, 200) << r.body << r.error;
    size_t at = r.body.find("\"uploaded\":[\"");
    ASSERT_NE(at, std::string::npos) << r.body;
    std::string path = r.body.substr(at + 13, r.body.find('"', at + 13) - at - 13);
    paths.insert(path);
    // Stored through one, fetched through the other.
    auto back = httpRequest("GET", url(1 - i % 2) + path);
    EXPECT_EQ(back.body, "content " + std::to_string(i)) << path;
    wanted.insert(storedEntry(i == 0 ? "same.txt" : numberedName("same.txt", i)));
  }
  EXPECT_EQ(paths, wanted);
  EXPECT_TRUE(lists(0, kUploads));
  EXPECT_TRUE(lists(1, kUploads));

  // A deletion through one is seen by the other.
  auto removed = httpRequest("DELETE", url(0) + "/file-server?filename=same%20%283%29.txt");
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_TRUE(lists(1, kUploads - 1));
  EXPECT_EQ(httpRequest("GET", url(1) + "/files/same%20%283%29.txt").status, 404);
}

TEST_F(SharedStorageConcurrency, ResumableUploadMovesBetweenServices) {
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 4096);
  std::string path = createUpload(0, "moved.bin", data.size());
  const size_t half = 1234567;
  auto first = patchUpload(0, path, 0, data.substr(0, half));
  ASSERT_EQ(first.status, 204) << first.body;
  // The other service knows how far it got, and takes the rest.
  auto head = httpRequest("HEAD", url(1) + path, nullptr, tus());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Upload-Offset"), std::to_string(half));
  auto last = patchUpload(1, path, half, data.substr(half));
  ASSERT_EQ(last.status, 204) << last.body;
  EXPECT_EQ(last.header("Ravlo-Stored"), "/files/moved.bin");
  EXPECT_EQ(last.header("Repr-Digest"), reprDigest(sha256Of(data)));
  auto back = httpRequest("GET", url(0) + "/files/moved.bin");
  EXPECT_EQ(back.status, 200);
  EXPECT_TRUE(back.body == data) << back.body.size() << " bytes back";
  EXPECT_EQ(httpRequest("HEAD", url(0) + path, nullptr, tus()).header("Ravlo-Stored"),
            "/files/moved.bin");
}

// A large upload sent in uneven PATCHes through both services is held in
// pieces of 8, 2, 8, 8 and 1 MiB, which the store joins: it copies the
// first piece whole; the second is read with the third, which must make up
// a part with it, and they are sent as one; the fourth is copied again and
// the last read. The stored file is whole, with the digest of all its
// bytes.
TEST_F(SharedStorageConcurrency, LargeResumableUploadIsJoinedByTheStore) {
  constexpr size_t kMiB = 1 << 20;
  std::string data(27 * kMiB, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 13 + i / 65521);
  std::string path = createUpload(0, "joined.bin", data.size());
  auto first = patchUpload(0, path, 0, data.substr(0, 10 * kMiB));
  ASSERT_EQ(first.status, 204) << first.body;
  auto last = patchUpload(1, path, 10 * kMiB, data.substr(10 * kMiB));
  ASSERT_EQ(last.status, 204) << last.body;
  EXPECT_EQ(last.header("Ravlo-Stored"), "/files/joined.bin");
  EXPECT_EQ(last.header("Repr-Digest"), reprDigest(sha256Of(data)));
  auto back = httpRequest("GET", url(0) + "/files/joined.bin");
  EXPECT_EQ(back.status, 200);
  EXPECT_TRUE(back.body == data) << back.body.size() << " bytes back";
}

// A database of the test's own, stopped and started again under a running
// service: meanwhile requests get 503 with Retry-After, and the service
// recovers by itself, having stored nothing it did not report.
TEST(SharedStorageFaults, DatabaseAwayGives503ThenRecovers) {
  auto services = test::sharedServices();
  if (!services && test::servicesRequired()) FAIL() << test::kSharedServicesMissing;
  if (!services) GTEST_SKIP() << test::kSharedServicesMissing;
  test::LocalCluster cluster;
  ASSERT_TRUE(cluster.failure.empty()) << cluster.failure;
  const std::string data = cluster.dir.file("data");
  Settings settings;
  settings.database = cluster.conninfo;
  settings.s3Endpoint = services->endpoint;
  settings.s3Bucket = "ravlo-test-" + hexText(secureRandomBytes(8));
  settings.s3Region = services->region;
  settings.s3Credentials = services->credentials;
  test::TempDir dir;
  auto started = startLoopbackService(settings, dir.file("unused"));
  ASSERT_TRUE(started) << started.error();
  const std::string url = (*started)->url;
  auto upload = [&](const std::string& name) {
    return httpPost(url + "/file-server", form(name, name), "multipart/form-data; boundary=b");
  };
  ASSERT_EQ(upload("before.txt").status, 200);

  ASSERT_TRUE(cluster.run("pg_ctl -D " + data + " -m fast -w stop", "stop.log"));
  auto refused = upload("during.txt");
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(refused.header("Retry-After"), "5");
  EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(httpRequest("GET", url + "/files/before.txt").status, 503);
  // The listing too, once the service noticed that its changes stopped.
  int listing = 0;
  for (int i = 0; i < 6000 && listing != 503; i++) {
    listing = httpRequest("GET", url + "/file-server").status;
    if (listing != 503) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(listing, 503);

  ASSERT_TRUE(cluster.run("pg_ctl -D " + data + " -l " + cluster.dir.file("server.log") +
                              " -w -o \"-k " + cluster.dir.path +
                              " -c listen_addresses='' -c fsync=off\" start",
                          "start.log"));
  int stored = 0;
  for (int i = 0; i < 6000 && stored != 200; i++) {
    stored = upload("after.txt").status;
    if (stored != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(stored, 200);
  long total = -1;
  for (int i = 0; i < 6000 && total != 2; i++) {
    total = totalOf(httpRequest("GET", url + "/file-server").body);
    if (total != 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(total, 2);
  EXPECT_EQ(httpRequest("GET", url + "/files/before.txt").body, "before.txt");
  EXPECT_EQ(httpRequest("GET", url + "/files/during.txt").status, 404);
}

}  // namespace
}  // namespace ravlo::server
