#include "server/tus.h"
#include "base/base64.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "server/names.h"
#include "server/service.h"
#include "tests/loopback_service.h"
#include "tests/server_http.h"
#include "tests/storage_backends.h"

namespace ravlo::server {
namespace {

namespace fs = std::filesystem;

std::string sha256Of(std::string_view data) {
  Hasher h = newHasher();
  hashData(h, data);
  return finishHash(h);
}

std::string randomData(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The "message" of a JSON error reply; "" when the body is not one.
std::string messageOf(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.c_str(), body.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("message")) return "";
  EXPECT_EQ(doc["code"].GetInt(), 1);
  return doc["message"].GetString();
}

// Each test runs on both storage choices (the local folder and shared
// storage); the ones about the local state folder run on it alone.
class TusTest : public test::BackendTest {
 protected:
  void start(Settings settings = {}) {
    ASSERT_NO_FATAL_FAILURE(launch(settings));
    creation = service->url + "/file-server/uploads";
  }

  HttpReply request(const std::string& method, const std::string& url, net::Headers headers = {},
                    const std::string* body = nullptr) {
    headers.push_back({"Tus-Resumable", "1.0.0"});
    if (!token.empty()) headers.push_back({"Authorization", "Bearer " + token});
    if (body == nullptr) return httpRequest(method, url, nullptr, std::move(headers));
    net::BodySource source = pausingBody(*body, body->size(), [] {});
    return httpRequest(method, url, &source, std::move(headers));
  }

  // Creates an upload of LENGTH bytes for NAME; returns its address.
  std::string create(std::uint64_t length, const std::string& name) {
    auto r = request("POST", creation,
                     {{"Upload-Length", std::to_string(length)},
                      {"Upload-Metadata", "filename " + base64Encode(name)}});
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.header("Location").substr(0, 8), "uploads/");
    return service->url + "/file-server/" + r.header("Location");
  }

  HttpReply patch(const std::string& url, std::uint64_t offset, const std::string& data,
                  net::Headers extra = {}) {
    extra.push_back({"Upload-Offset", std::to_string(offset)});
    extra.push_back({"Content-Type", "application/offset+octet-stream"});
    return request("PATCH", url, std::move(extra), &data);
  }

  // Sends a PATCH of all of DATA to the upload at URL from its start, on a
  // connection of its own, but only the first SENT bytes of its body;
  // returns the connection, or -1 when it could not be made.
  int startPatch(const std::string& url, const std::string& data, size_t sent) {
    int fd = connectRaw(std::stoi(service->url.substr(service->url.rfind(':') + 1)));
    if (fd < 0) return fd;
    sendAll(fd, "PATCH " + url.substr(service->url.size()) +
                    " HTTP/1.1\r\nHost: x\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
                    "Content-Type: application/offset+octet-stream\r\nContent-Length: " +
                    std::to_string(data.size()) + "\r\n\r\n" + data.substr(0, sent));
    return fd;
  }

  // The status and content of the stored file NAME.
  std::pair<int, std::string> storedFile(const std::string& name) {
    auto res = httpRequest("GET", service->url + "/files/" + escapePathElement(name));
    return {res.status, res.body};
  }

  std::string creation;
  std::string token;
};

class LocalTusTest : public TusTest {};
class LocalTusConcurrency : public TusTest {};

TEST_P(TusTest, UploadInPiecesIsStoredLikeAFormUpload) {
  start();
  auto opts = httpRequest("OPTIONS", creation);
  EXPECT_EQ(opts.status, 204);
  EXPECT_EQ(opts.header("Tus-Version"), "1.0.0");
  EXPECT_EQ(opts.header("Tus-Extension"), "creation,checksum,termination,expiration");
  EXPECT_EQ(opts.header("Tus-Checksum-Algorithm"), "sha1,sha256");
  EXPECT_EQ(opts.header("Tus-Max-Size"), "1073741824");

  ASSERT_EQ(httpPost(service->url + "/file-server",
                     "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a b.txt\""
                     "\r\n\r\ntaken\r\n--b--\r\n",
                     "multipart/form-data; boundary=b")
                .status,
            200);
  std::string data = randomData(3 << 20, 1);
  std::string url = create(data.size(), "a b.txt");
  auto head = request("HEAD", url);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Upload-Offset"), "0");
  EXPECT_EQ(head.header("Upload-Length"), std::to_string(data.size()));
  EXPECT_EQ(head.header("Cache-Control"), "no-store");
  EXPECT_FALSE(head.header("Upload-Expires").empty());

  size_t half = 1234567;
  auto first = patch(url, 0, data.substr(0, half));
  EXPECT_EQ(first.status, 204);
  EXPECT_EQ(first.header("Upload-Offset"), std::to_string(half));
  EXPECT_EQ(first.header("Ravlo-Stored"), "");
  EXPECT_EQ(request("HEAD", url).header("Upload-Offset"), std::to_string(half));

  std::string stored = "/files/a%2520b%2520%25281%2529.txt";  // the form entry, escaped
  std::string digest = reprDigest(sha256Of(data));
  auto last = patch(url, half, data.substr(half));
  EXPECT_EQ(last.status, 204);
  EXPECT_EQ(last.header("Upload-Offset"), std::to_string(data.size()));
  EXPECT_EQ(last.header("Ravlo-Stored"), stored);
  EXPECT_EQ(last.header("Repr-Digest"), digest);
  EXPECT_TRUE(storedFile("a b (1).txt") == std::pair(200, data));
  EXPECT_EQ(httpRequest("HEAD", service->url + "/files/a%20b%20%281%29.txt").header("Repr-Digest"),
            digest);

  // A client whose last reply was lost learns the result, and sending the
  // end again stores nothing more.
  head = request("HEAD", url);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Upload-Offset"), std::to_string(data.size()));
  EXPECT_EQ(head.header("Ravlo-Stored"), stored);
  EXPECT_EQ(head.header("Repr-Digest"), digest);
  EXPECT_EQ(patch(url, data.size(), "").header("Ravlo-Stored"), stored);
  // A short piece: the refusal comes before the body is read, and a long
  // body still being sent could meet the closed connection instead.
  EXPECT_EQ(patch(url, half, data.substr(half, 1000)).status, 409);
  auto listed = httpRequest("GET", service->url + "/file-server");
  EXPECT_NE(listed.body.find("\"total\":2,"), std::string::npos) << listed.body;

  // An empty file is complete once created.
  auto empty =
      request("POST", creation, {{"Upload-Length", "0"}, {"Upload-Metadata", "filename ZW1wdHk="}});
  EXPECT_EQ(empty.status, 201);
  EXPECT_EQ(empty.header("Ravlo-Stored"), "/files/empty");
  EXPECT_EQ(empty.header("Repr-Digest"), reprDigest(sha256Of("")));
  std::string emptyUrl = service->url + "/file-server/" + empty.header("Location");
  EXPECT_EQ(patch(emptyUrl, 0, "").header("Ravlo-Stored"), "/files/empty");
  EXPECT_EQ(storedFile("empty"), std::pair(200, std::string()));
}

TEST_P(TusTest, ProtocolErrorsChangeNothing) {
  Settings s;
  s.maxSize = 100;
  start(s);
  std::string url = create(10, "x.bin");
  ASSERT_EQ(patch(url, 0, "abc").status, 204);
  auto sha1 = [](std::string_view data) {
    Hasher h = newHasher(HashKind::kSha1);
    hashData(h, data);
    return base64Encode(finishHash(h));
  };
  struct Case {
    const char* label;
    HttpReply reply;
    int status;
    std::string message;
  } cases[] = {
      {"wrong offset", patch(url, 2, "cd"), 409, "上传偏移不符"},
      {"wrong type",
       request("PATCH", url, {{"Upload-Offset", "3"}, {"Content-Type", "text/plain"}}), 415,
       "内容类型无效"},
      {"unknown algorithm", patch(url, 3, "d", {{"Upload-Checksum", "md5 AAAA"}}), 400,
       "不支持的校验算法"},
      {"checksum mismatch", patch(url, 3, "de", {{"Upload-Checksum", "sha1 " + sha1("dx")}}), 460,
       "校验和不符"},
      {"body too long", patch(url, 3, "defghijklmn"), 413, "文件过大"},
      {"upload too large",
       request("POST", creation, {{"Upload-Length", "101"}, {"Upload-Metadata", "filename eA=="}}),
       413, "文件过大"},
      {"bad name",
       request("POST", creation,
               {{"Upload-Length", "1"}, {"Upload-Metadata", "filename " + base64Encode("a/b")}}),
       400, "文件名无效"},
      {"no length", request("POST", creation, {{"Upload-Metadata", "filename eA=="}}), 400,
       "请求无效"},
      {"unknown upload", patch(url + "0", 0, "a"), 404, "上传不存在"},
      {"wrong version", httpRequest("HEAD", url, nullptr, {{"Tus-Resumable", "0.2.2"}}), 412, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.status, c.status) << c.label;
    EXPECT_EQ(c.reply.header("Tus-Resumable"), "1.0.0") << c.label;
    if (!c.message.empty()) {
      EXPECT_EQ(messageOf(c.reply.body), c.message) << c.label;
    }
  }
  EXPECT_EQ(cases[0].reply.header("Upload-Offset"), "3");
  EXPECT_EQ(request("HEAD", url).header("Upload-Offset"), "3");
  // A chunk with a matching checksum goes in; the upload is whole.
  auto good = patch(url, 3, "defghij", {{"Upload-Checksum", "sha1 " + sha1("defghij")}});
  EXPECT_EQ(good.status, 204);
  EXPECT_EQ(storedFile("x.bin"), std::pair(200, std::string("abcdefghij")));

  // Termination.
  std::string gone = create(5, "gone.bin");
  EXPECT_EQ(patch(gone, 0, "ab").status, 204);
  EXPECT_EQ(request("DELETE", gone).status, 204);
  EXPECT_EQ(request("HEAD", gone).status, 404);
  EXPECT_EQ(patch(gone, 2, "cde").status, 404);
  EXPECT_EQ(storedFile("gone.bin").first, 404);
}

TEST_P(LocalTusTest, ResumesAcrossRestartsAndExpires) {
  start();
  std::string data = randomData(1 << 20, 2);
  std::string url = create(data.size(), "r.bin");
  std::string stale = create(10, "stale.bin");
  ASSERT_EQ(patch(url, 0, data.substr(0, 1000)).status, 204);
  ASSERT_EQ(patch(stale, 0, "abc").status, 204);
  service.reset();

  // An upload untouched for longer than its lifetime is dropped at start.
  std::string staleId = stale.substr(stale.rfind('/') + 1);
  std::string uploads = dir.file("root/.upload-state/uploads/");
  std::string info = dir.read("root/.upload-state/uploads/" + staleId + ".info");
  info.replace(info.find("expires "),
               info.find('\n', info.find("expires ")) - info.find("expires "), "expires 1000");
  dir.write("root/.upload-state/uploads/" + staleId + ".info", info);
  timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (uploads + staleId).c_str(), old, 0), 0);

  start();
  creation = service->url + "/file-server/uploads";
  url = service->url + url.substr(url.find("/file-server"));
  stale = service->url + stale.substr(stale.find("/file-server"));
  EXPECT_EQ(request("HEAD", stale).status, 404);
  EXPECT_FALSE(fs::exists(uploads + staleId));
  EXPECT_EQ(request("HEAD", url).header("Upload-Offset"), "1000");
  // Unfinished uploads are none of the stored files.
  EXPECT_NE(httpRequest("GET", service->url + "/file-server").body.find("\"total\":0,"),
            std::string::npos);
  auto done = patch(url, 1000, data.substr(1000));
  EXPECT_EQ(done.status, 204);
  EXPECT_EQ(done.header("Repr-Digest"), reprDigest(sha256Of(data)));
  EXPECT_TRUE(dir.read("root/r.bin") == data);
  EXPECT_TRUE(fs::is_empty(uploads) || !fs::exists(uploads + url.substr(url.rfind('/') + 1)));
}

TEST_P(TusTest, CutPatchKeepsWhatArrived) {
  Settings s;
  s.idleTimeout = 1;  // in case the library misses the close
  start(s);
  std::string data = randomData(300000, 3);
  std::string url = create(data.size(), "cut.bin");
  int fd = startPatch(url, data, 200000);
  ASSERT_GE(fd, 0);
  // The service keeps what it received once it sees the cut, then closes.
  // Asked sooner, it would take the upload over from that PATCH before the
  // bytes were read, and keep none of them.
  shutdown(fd, SHUT_WR);
  receiveReplies(fd);
  close(fd);
  std::string offset;
  eventually([&] {
    offset = request("HEAD", url).header("Upload-Offset");
    return offset != "0";
  });
  ASSERT_NE(offset, "0");
  size_t kept = std::stoul(offset);
  EXPECT_LE(kept, 200000u);
  EXPECT_EQ(patch(url, kept, data.substr(kept)).header("Repr-Digest"), reprDigest(sha256Of(data)));
  EXPECT_TRUE(storedFile("cut.bin") == std::pair(200, data));
}

// A PATCH whose connection went silent (cut on the client's side only)
// holds the upload until a later request for it: that request stops it,
// keeps what it wrote durably and answers with that offset; whatever still
// arrives on the silent connection is dropped. On shared storage the later
// request comes through another service, which stops the PATCH through the
// database: what stays is the pieces the PATCH added (each of 8 MiB), not
// the bytes it held in memory.
TEST_P(TusTest, SilentPatchIsTakenOverByTheNextRequest) {
  start();
  constexpr size_t kPiece = 8 << 20;
  std::string data = randomData(kPiece + 300000, 4);
  std::string url = create(data.size(), "silent.bin");
  const std::string id = url.substr(url.rfind('/') + 1);
  const std::string path = url.substr(service->url.size());
  const size_t sent = kPiece + 200000, kept = local() ? sent : kPiece;

  // What the service holds durably of the upload, and where the next
  // request goes.
  std::function<std::uint64_t()> held;
  std::unique_ptr<NameDb> db;
  std::unique_ptr<Service> other;
  std::string next = url;
  if (local()) {
    held = [file = dir.file("root/.upload-state/uploads/" + id)] {
      std::error_code ec;
      std::uint64_t size = fs::file_size(file, ec);
      return ec ? 0 : size;
    };
  } else {
    NameDbOptions options;
    options.conninfo = shared.settings({}).database;
    auto opened = openNameDb(options);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(opened).value();
    held = [&] {
      auto found = findUpload(*db, id);
      return found && found.value() ? found.value()->offset : 0;
    };
    auto started = startLoopbackService(shared.settings({}), dir.file("other"));
    ASSERT_TRUE(started) << started.error();
    other = std::move(started).value();
    next = other->url + path;
  }

  int fd = startPatch(url, data, sent);
  ASSERT_GE(fd, 0);
  eventually([&] { return held() >= kept; });
  ASSERT_EQ(held(), kept) << "the service never kept what it received";

  EXPECT_EQ(request("HEAD", next).header("Upload-Offset"), std::to_string(kept));
  sendAll(fd, std::string(50000, 'x'));  // late bytes of the stopped PATCH
  EXPECT_EQ(patch(next, kept, data.substr(kept)).header("Repr-Digest"), reprDigest(sha256Of(data)));
  close(fd);
  EXPECT_TRUE(storedFile("silent.bin") == std::pair(200, data));
}

TEST_P(TusTest, TokensAndLimitsApply) {
  Settings s;
  s.tokenFile = dir.write("tokens", "one\ntwo\n");
  chmod(s.tokenFile.c_str(), 0600);
  start(s);
  EXPECT_EQ(httpRequest("OPTIONS", creation).status, 204);
  auto refused = request("POST", creation, {{"Upload-Length", "1"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(messageOf(refused.body), "缺少访问令牌");

  token = "one";
  std::string url = create(3, "mine.txt");
  for (size_t i = 1; i < kMaxPartialsPerOwner; i++) create(1, "more.txt");
  auto over =
      request("POST", creation, {{"Upload-Length", "1"}, {"Upload-Metadata", "filename eA=="}});
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(messageOf(over.body), "未完成的上传过多");

  // Another token neither sees the first one's uploads nor shares its count.
  token = "two";
  EXPECT_EQ(request("HEAD", url).status, 404);
  EXPECT_EQ(patch(url, 0, "abc").status, 404);
  create(1, "theirs.txt");
  token = "one";
  EXPECT_EQ(patch(url, 0, "abc").header("Ravlo-Stored"), "/files/mine.txt");
}

// A thread removes abandoned uploads without waiting for another request.
TEST_P(LocalTusConcurrency, AbandonedUploadsAreRemovedInTheBackground) {
  Settings s;
  s.partialExpiry = 1;
  start(s);
  std::string url = create(10, "left.bin");
  std::string data = dir.file("root/.upload-state/uploads/" + url.substr(url.rfind('/') + 1));
  ASSERT_TRUE(fs::exists(data));
  // The data goes first, then the record beside it.
  eventually([&] { return !fs::exists(data) && !fs::exists(data + ".info"); });
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(data + ".info"));
  EXPECT_EQ(request("HEAD", url).status, 404);
}

// The independent client from Debian uploads whole files, and resumes one
// whose connection was cut.
TEST_P(TusTest, InteropWithTuspy) {
  ASSERT_EQ(std::system("/usr/bin/python3 -c 'import tusclient' 2>/dev/null"), 0)
      << "python3-tuspy is missing: run scripts/install-deps";
  Settings s;
  s.idleTimeout = 1;  // the library may miss the relay's close
  start(s);
  std::string whole = randomData(5 << 20, 4), cut = randomData(3 << 20, 5);
  dir.write("whole.bin", whole);
  dir.write("cut.bin", cut);
  std::string command = "/usr/bin/python3 " RAVLO_SOURCE_DIR "/server/tus_interop.py " +
                        service->url + "/file-server " + dir.file("whole.bin") + " " +
                        dir.file("cut.bin");
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(storedFile("whole.bin") == std::pair(200, whole));
  EXPECT_TRUE(storedFile("cut.bin") == std::pair(200, cut));
  EXPECT_EQ(httpRequest("HEAD", service->url + "/files/cut.bin").header("Repr-Digest"),
            reprDigest(sha256Of(cut)));
}

INSTANTIATE_TEST_SUITE_P(Storage, TusTest,
                         ::testing::Values(test::Backend::kLocal, test::Backend::kShared),
                         test::backendName);
INSTANTIATE_TEST_SUITE_P(Storage, LocalTusTest, ::testing::Values(test::Backend::kLocal),
                         test::backendName);
INSTANTIATE_TEST_SUITE_P(Storage, LocalTusConcurrency, ::testing::Values(test::Backend::kLocal),
                         test::backendName);

}  // namespace
}  // namespace ravlo::server
