/*
 * Exercises the service end to end: a test starts one inside its own process and talks to it over
 * real sockets, either through the HTTP client helpers or with hand-written bytes. Small builders
 * make multipart and chunked bodies, and two decoders turn the JSON replies into plain structs
 * that the expectations compare. The fixture joins these to the running service and can also
 * change stored files behind its back. A restart within a test has to drop the old service first,
 * because a local root is locked while it is in use. The instantiations at the end decide which
 * storage each suite runs on.
 */
#include "server/service.h"
#include "base/base64.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "server/hashing.h"
#include "server/names.h"
#include "tests/server_http.h"
#include "tests/storage_backends.h"
#include "tests/temp_dir.h"

namespace ravlo::server {
namespace {

namespace fs = std::filesystem;

// 60 characters, within the 70 that multipart allows. The near-miss content in
// FetchBackIsByteIdentical relies on this length.
constexpr char kBoundary[] = "5f3a9c0d1e2b4a6879c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8";

// One part of a multipart body; a part named "files" carries a file.
struct Part {
  std::string filename;
  std::string content;
  // Last, so that {"a.txt", "A"} is a file and {"", "a note", "note"} is a plain form field.
  std::string name = "files";
};

// A multipart body as the client writes it: the file name with backslashes
// and double quotes escaped.
std::string multipartBody(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& p : parts) {
    std::string escaped;
    for (char c : p.filename) {
      // The file name a"b goes out as a\"b. The service has to undo this, or the stored names
      // would carry the extra backslash.
      if (c == '\\' || c == '"') escaped += '\\';
      escaped += c;
    }
    body += std::string("--") + kBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + p.name + "\"";
    // A file part gets the attribute even when its name is empty, which is how the empty-name case
    // reaches the service.
    if (p.name == "files") body += "; filename=\"" + escaped + "\"";
    body += "\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += p.content + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

std::string multipartType() {
  return std::string("multipart/form-data; boundary=") + kBoundary;
}

// Built from pointer and length, so that a name with a NUL byte inside is compared whole instead
// of ending at the NUL.
std::string text(const rapidjson::Value& v) {
  return {v.GetString(), v.GetStringLength()};
}

// The decoded upload or deletion reply.
struct Reply {
  // -1 is neither success (0) nor refusal (1), so a reply that never arrived or did not parse
  // cannot pass an expectation on either.
  std::int64_t code = -1;
  std::string message;
  std::vector<std::string> done;  // "uploaded" or "deleted"
  std::vector<std::pair<std::string, std::string>> failed;
};

// DONEKEY names the array of successes, as uploads and deletions share the rest of the layout. On
// a parse error the test is marked failed and a default Reply goes back, so callers can go on
// comparing.
Reply decodeReply(const std::string& body, const char* doneKey) {
  rapidjson::Document doc;
  doc.Parse(body.c_str(), body.size());
  Reply r;
  EXPECT_FALSE(doc.HasParseError()) << body;
  if (doc.HasParseError() || !doc.IsObject()) return r;
  r.code = doc["code"].GetInt64();
  r.message = text(doc["message"]);
  for (const auto& d : doc["data"][doneKey].GetArray()) r.done.push_back(text(d));
  for (const auto& f : doc["data"]["failed"].GetArray()) {
    r.failed.emplace_back(text(f["name"]), text(f["reason"]));
  }
  return r;
}

// One decoded listing page: total, page, page_size and the files' fields.
struct Page {
  std::int64_t total = -1, page = -1, pageSize = -1;
  std::vector<std::string> names, sizes, times;
};

// An error reply gives the default Page, with -1 in its numbers and no names. Callers that expect
// a total then fail, and the paging loop in storedNames ends.
Page decodePage(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.c_str(), body.size());
  Page p;
  EXPECT_FALSE(doc.HasParseError()) << body;
  if (doc.HasParseError() || doc["code"].GetInt64() != 0) return p;
  const auto& data = doc["data"];
  p.total = data["total"].GetInt64();
  p.page = data["page"].GetInt64();
  p.pageSize = data["page_size"].GetInt64();
  for (const auto& f : data["files"].GetArray()) {
    p.names.push_back(text(f["name"]));
    p.sizes.push_back(text(f["size"]));
    p.times.push_back(text(f["mod_time"]));
  }
  return p;
}

// Whether TEXT has the form of PATTERN, where "d" stands for any digit.
bool matchesPattern(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); i++) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // A "d" in the pattern takes a digit; other characters, such as the "T" and "Z" of a UTC time,
    // must match themselves. A literal "d" cannot be asked for.
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// The same N and SEED give the same bytes each time, so a test may compute the expected content
// again instead of keeping it. Storing into a char keeps the low eight bits of each number.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The head of a raw upload request with FRAMING ("Content-Length: N\r\n" or
// "Transfer-Encoding: chunked\r\n"), padded to SIZE bytes when SIZE is set.
// Header fields "Host: x" and then "X: <i>", COUNT in all.
std::string manyFields(int count) {
  // The Host field counts as the first, so manyFields(1000) is Host followed by X fields numbered
  // 1 to 999.
  std::string fields = "Host: x\r\n";
  for (int i = 1; i < count; i++) fields += "X: " + std::to_string(i) + "\r\n";
  return fields;
}

// The framing field is left to the caller, because the tests send the same upload with a length,
// in chunks, and with a length far over the limit.
std::string uploadHead(const std::string& path, const std::string& framing, size_t size = 0) {
  std::string head = "POST " + path +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + multipartType() + "\r\n" +
                     framing + "\r\n";
  // "X-Pad: " and its line end take 9 bytes, and the field goes in before the blank line that ends
  // the head. A 250-byte head padded to 3800 gets 3541 letters. SIZE has to be at least 9 more
  // than the bare head, or the unsigned subtraction wraps.
  if (size > 0)
    head.insert(head.size() - 2, "X-Pad: " + std::string(size - head.size() - 9, 'p') + "\r\n");
  return head;
}

// BODY in chunked coding, cut into chunks of random sizes up to MAX.
std::string chunked(const std::string& body, std::mt19937& random, size_t max) {
  std::string out;
  for (size_t at = 0; at < body.size();) {
    // Between 1 and MAX bytes, cut to what is left. A chunk of size zero would end the body early,
    // hence the 1 added to the remainder.
    size_t n = std::min<size_t>(1 + random() % max, body.size() - at);
    char size[32];
    // Chunk sizes are written in hexadecimal: 5000 bytes are announced as 1388.
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + body.substr(at, n) + "\r\n";
    at += n;
  }
  // The zero-size chunk and the empty line after it mark the end of the body.
  return out + "0\r\n\r\n";
}

// Up to COUNT random ascending offsets inside a text of SIZE bytes.
std::vector<size_t> randomCuts(size_t size, std::mt19937& random, size_t count) {
  std::set<size_t> cuts;
  // Offsets run from 1 to SIZE - 1, so neither the first nor the last piece is empty; SIZE must be
  // at least 2. The set sorts them and drops repeats, which is why fewer than COUNT may come back.
  for (size_t i = 0; i < count; i++) cuts.insert(1 + random() % (size - 1));
  return {cuts.begin(), cuts.end()};
}

// Whether the peer of FD closes the connection within a minute; a test
// fails on a hang instead of waiting forever.
bool closedByPeer(int fd) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    // Data that arrives first, such as an error reply, is read and thrown away. The end of the
    // stream and a reset both count as closed.
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

// A self-signed certificate for 127.0.0.1 in DIR; returns {cert, key}.
std::pair<std::string, std::string> makeCertificate(const test::TempDir& dir) {
  // Needs the openssl command on the machine. The address is also given as a subject alternative
  // name, since TLS clients check the host against that field. Messages of the command are
  // dropped, so a failure shows only as a non-zero exit status.
  std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return {cert, key};
}

// The service's tests, each run on both storage choices (the local folder
// and shared storage); the ones about the folder itself run on it alone.
class ServiceTest : public test::BackendTest {
 protected:
  void start(Settings settings = {}) {
    // A launch that fails ends start here, before the URL of a service that is not there is read.
    ASSERT_NO_FATAL_FAILURE(launch(settings));
    base = settings.base;
    // The system may have picked the port, so it is taken from the URL: the text after the last
    // colon, as the scheme has a colon too. Raw connections use it.
    port = std::stoi(service->url.substr(service->url.rfind(':') + 1));
  }

  // Stores NAME with CONTENT, and with TIME when given, as another program
  // (or another service on the same shared storage) would; a running service
  // lists it before this returns.
  void plant(const std::string& name, const std::string& content,
             std::optional<std::time_t> time = std::nullopt) {
    if (local()) {
      std::string path = dir.write("root/" + name, content);
      if (time) {
        // Access and modification time are both set, to whole seconds. Listing order and
        // Last-Modified depend on the second one.
        timespec times[2] = {{*time, 0}, {*time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      }
      return;
    }
    auto planted = shared.plant(name, content, time);
    ASSERT_TRUE(planted) << planted.error();
    // Planting before the service starts is allowed, as the token test does; there is no listing
    // to wait for then.
    if (!service) return;
    // Another writer's change reaches the service's listing with a delay on shared storage, so the
    // listing is asked until the name shows.
    ASSERT_TRUE(eventually([&] { return listed(name); })) << name;
  }

  // Puts another file with CONTENT (and TIME) in place of the file NAME.
  void replace(const std::string& name, const std::string& content,
               std::optional<std::time_t> time = std::nullopt) {
    if (local()) {
      // Written under another name and renamed over the old file: the name never holds half the
      // content, and the new file has an identity of its own while keeping the time set on it.
      plant(".replacement", content, time);
      fs::rename(dir.file("root/.replacement"), dir.file("root/" + name));
      return;
    }
    // Shared storage has no rename here, so the old file is deleted through the service and a new
    // one planted. Between the two steps the name does not exist.
    EXPECT_EQ(remove(name).code, 0);
    plant(name, content, time);
  }

  // The names of the stored files, sorted: the root's entries but the
  // service's own state folder (so temporaries count too), or the names
  // shared storage lists.
  std::vector<std::string> storedNames(const net::Headers& headers = {}) {
    std::vector<std::string> names;
    if (local()) {
      // Read straight from the folder, so this works with no service running and shows leftovers
      // that the listing would hide.
      for (const auto& e : fs::directory_iterator(dir.file("root"))) {
        if (e.path().filename() != kStateDir) names.push_back(e.path().filename().string());
      }
    } else {
      for (int page = 1;; page++) {
        Page p = list("?page=" + std::to_string(page) + "&page_size=1000", headers);
        names.insert(names.end(), p.names.begin(), p.names.end());
        // 1000 is the largest page the service gives. A shorter page is the last one; with exactly
        // 1000 files a second, empty page ends the loop.
        if (p.names.size() < 1000) break;
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  bool listed(const std::string& name) {
    auto names = storedNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // The content of the stored file NAME.
  std::string content(const std::string& name) {
    // The name is escaped as one path element, so a "%" or a space in it reaches the service as
    // part of the name.
    auto res = get(filesPath() + escapePathElement(name));
    EXPECT_EQ(res.status, 200) << name;
    return res.body;
  }

  // Computed with the service's own rule from the base path in use, so content works under a
  // custom base as well: /api/file-server leads to /api/files/.
  std::string filesPath() {
    Settings s;
    s.base = base;
    return filesPrefix(s);
  }

  HttpReply get(const std::string& path, net::Headers headers = {}) {
    return httpRequest("GET", service->url + path, nullptr, std::move(headers));
  }

  Reply upload(const std::vector<Part>& parts) {
    // A transport failure has status -1 and leaves no body to decode. The default Reply then
    // stands in, so the expectations fail with the transport error shown beside them.
    auto res = httpPost(service->url + base, multipartBody(parts), multipartType());
    EXPECT_NE(res.status, -1) << res.error;
    return res.status != -1 ? decodeReply(res.body, "uploaded") : Reply{};
  }

  Reply remove(const std::string& name) {
    // The name is escaped for the query, where a bare "+" could be read as a space and "&" would
    // end the value.
    auto res = httpRequest("DELETE", service->url + base + "?filename=" + escapePathElement(name));
    EXPECT_NE(res.status, -1) << res.error;
    return res.status != -1 ? decodeReply(res.body, "deleted") : Reply{};
  }

  Page list(const std::string& query, const net::Headers& headers = {}) {
    auto res = get(base + query, headers);
    EXPECT_NE(res.status, -1) << res.error;
    return res.status != -1 ? decodePage(res.body) : Page{};
  }

  // The status and body of a GET of PATH, sent as written.
  std::pair<int, std::string> fetch(const std::string& path) {
    // Unlike content, this expects no particular status, since many callers look for a 404.
    auto res = get(path);
    EXPECT_NE(res.status, -1) << res.error;
    return {res.status, res.body};
  }

  std::string base;
  int port = 0;
};

// Tests of what only the local folder does: files and links that other
// programs put there, its lock and its state folder.
class LocalFolderTest : public ServiceTest {};
// Suites with names of their own, which lets a test filter pick the concurrency tests apart from
// the others. This one needs the local folder, the next runs on both storage choices.
class LocalFolderConcurrency : public ServiceTest {};
class ServiceConcurrency : public ServiceTest {};

TEST_P(ServiceTest, UploadListAndFetchBack) {
  start();
  Reply r = upload({{"hello.txt", "hello"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.message, "上传成功");
  // The reply gives the path to fetch the file from, not the name that was sent. A renamed upload
  // is found through this.
  EXPECT_EQ(r.done, std::vector<std::string>{"/files/hello.txt"});
  EXPECT_TRUE(r.failed.empty());

  auto res = get("/files/hello.txt");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "hello");
  EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");

  Page p = list("?page=1&page_size=45");
  EXPECT_EQ(p.total, 1);
  EXPECT_EQ(p.page, 1);
  EXPECT_EQ(p.pageSize, 45);
  ASSERT_EQ(p.names, std::vector<std::string>{"hello.txt"});
  EXPECT_EQ(p.sizes[0], "5 B");
  // Only the form is checked, because the time is the moment of the upload.
  EXPECT_TRUE(matchesPattern(p.times[0], "dddd-dd-dd dd:dd:dd")) << p.times[0];
}

TEST_P(ServiceTest, FetchBackIsByteIdentical) {
  start();
  const std::string boundary(kBoundary);
  // A delimiter counts only at the start of a line, so the leading "x" makes this whole boundary
  // ordinary content.
  std::string nearMisses = "x--" + boundary + "\r\n";
  // Prefixes of 0 to 59 characters, each broken off by a "z". The full 60 never appear after a
  // line break, so the parser has to give back each partial match as content.
  for (int i = 0; i < 3000; i++) nearMisses += "\r\n--" + boundary.substr(0, i % 60) + "z";
  struct Case {
    std::string name, content;
  } cases[] = {
      {"empty.bin", ""},
      {"large.bin", randomBytes(10 << 20, 1)},
      // Near misses of the part delimiter, also across read buffers.
      {"framing.bin", nearMisses},
  };
  for (const auto& c : cases) {
    Reply r = upload({{c.name, c.content}});
    ASSERT_EQ(r.done, std::vector<std::string>{"/files/" + c.name}) << c.name;
    auto res = get("/files/" + c.name);
    EXPECT_EQ(res.status, 200) << c.name;
    EXPECT_EQ(res.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(res.header("Content-Length"), std::to_string(c.content.size()));
    // Compared with == inside EXPECT_TRUE, so a failure prints a size and not ten megabytes of
    // binary data.
    EXPECT_TRUE(res.body == c.content) << c.name << ": " << res.body.size() << " bytes back";
  }
}

TEST_P(ServiceTest, SeveralPartsInOneRequest) {
  start();
  // The middle part is a form field without a file. It is passed over: it appears neither among
  // the uploaded files nor among the failures.
  Reply r = upload({{"a.txt", "A"}, {"", "a note", "note"}, {"b.bin", "BB"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.done, (std::vector<std::string>{"/files/a.txt", "/files/b.bin"}));
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"a.txt", "b.bin"}));
}

TEST_P(ServiceTest, TakenNamesGetNumbered) {
  start();
  EXPECT_EQ(upload({{"a b.png", "0"}}).done, std::vector<std::string>{"/files/a%20b.png"});
  // The number goes between the stem and the extension, "a b (1).png", and the reply shows it
  // escaped, parentheses included.
  EXPECT_EQ(upload({{"a b.png", "1"}}).done,
            std::vector<std::string>{"/files/a%20b%20%281%29.png"});
  // Two parts of one request under the same name must not overwrite each other either; they get
  // numbers in the order they were sent.
  EXPECT_EQ(upload({{"a b.png", "2"}, {"a b.png", "3"}}).done,
            (std::vector<std::string>{"/files/a%20b%20%282%29.png", "/files/a%20b%20%283%29.png"}));
  // Upload number i carried the text i, so this shows that each content ended up under the name
  // its reply gave.
  for (int i = 0; i < 4; i++) {
    std::string path =
        i == 0 ? "/files/a%20b.png" : "/files/a%20b%20%28" + std::to_string(i) + "%29.png";
    EXPECT_EQ(fetch(path), std::pair(200, std::to_string(i))) << path;
  }
}

TEST_P(ServiceTest, EscapedAndUnicodeNames) {
  start();
  Reply r = upload({{"a\"b.png", "q"}, {"报告 1.pdf", "pdf"}, {"100%+x.txt", "p"}});
  // The quote, the percent sign, the plus and the bytes of the Chinese characters are all escaped,
  // so each path can be put in a URL as it is.
  ASSERT_EQ(r.done,
            (std::vector<std::string>{"/files/a%22b.png", "/files/%E6%8A%A5%E5%91%8A%201.pdf",
                                      "/files/100%25%2Bx.txt"}));
  for (const auto& path : r.done) EXPECT_EQ(fetch(path).first, 200) << path;
  // Stored names are the plain ones. The order is by byte value: "1", then "a", then the UTF-8
  // bytes above 0x7f.
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"100%+x.txt", "a\"b.png", "报告 1.pdf"}));
  Reply d = remove("100%+x.txt");
  EXPECT_EQ(d.code, 0);
  // A deletion answers with the plain name, while an upload answers with an escaped path.
  EXPECT_EQ(d.done, std::vector<std::string>{"100%+x.txt"});
}

TEST_P(ServiceTest, UnsafeNamesAreRefusedEverywhere) {
  start();
  // Lies beside the root, exactly where "../secret" would lead if a name were joined to the root
  // unchecked.
  dir.write("secret", "outside");
  plant("kept.txt", "kept");
  // Each name, and as the reply shows it: bytes that are not UTF-8 become
  // U+FFFD.
  const struct {
    // The list covers empty and dot names, both separators, control bytes, the service's own
    // .upload- prefix, invalid UTF-8, 256 bytes where common file systems allow 255, and a NUL.
    // The NUL case gives its length, as a literal would otherwise end at the NUL.
    std::string name, shown;
  } cases[] = {
      {"", ""},
      {".", "."},
      {"..", ".."},
      {"../secret", "../secret"},
      {"a/b", "a/b"},
      {"a\\b", "a\\b"},
      {"x\x01y", "x\x01y"},
      {"tab\tx", "tab\tx"},
      {"\x7f", "\x7f"},
      {".upload-abc", ".upload-abc"},
      {"\xff.png", "\xef\xbf\xbd.png"},
      {std::string(256, 'n'), std::string(256, 'n')},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [name, shown] : cases) {
    // Printed through PrintToString, which escapes control bytes, so the trace stays readable for
    // these names.
    SCOPED_TRACE(testing::PrintToString(name));
    Reply up = upload({{name, "data"}});
    EXPECT_EQ(up.code, 1);
    EXPECT_EQ(up.message, "文件名无效");
    // The reply names the refused file, so a client that sent several can tell which one to
    // rename.
    EXPECT_EQ(up.failed, (std::vector<std::pair<std::string, std::string>>{{shown, "文件名无效"}}));

    Reply del = remove(name);
    EXPECT_EQ(del.code, 1);
    EXPECT_EQ(del.failed,
              (std::vector<std::pair<std::string, std::string>>{{shown, "文件名无效"}}));

    // A download gives a plain 404 for such a name, the same answer as for a file that does not
    // exist.
    EXPECT_EQ(fetch("/files/" + escapePathElement(name)).first, 404);
  }
  // One planted file is still there and no other has joined it: neither an upload nor a deletion
  // had any effect on the root.
  EXPECT_EQ(storedNames(), std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(dir.read("secret"), "outside");
}

TEST_P(ServiceTest, EncodedTraversalOnFilePathIs404) {
  start();
  dir.write("secret", "outside");
  if (local()) {
    // A real file in a subfolder, so that the 404 for sub/inner shows that subfolders are not
    // served and not merely that nothing was found.
    fs::create_directory(dir.file("root/sub"));
    dir.write("root/sub/inner", "inner");
  }
  for (const char* path :
       {"/files/..%2Fsecret", "/files/%2e%2e%2fsecret", "/files/%2E%2E/secret",
        "/files/..%2F..%2F..%2F..%2Fetc%2Fpasswd", "/files/sub%2Finner", "/files/sub/inner",
        "/files/", "/files/.", "/files/%2e", "/files/..%5Csecret", "/files/%00"}) {
    // The paths mix escaped and plain separators and both letter cases of the escapes, so a check
    // made before decoding, or on one spelling only, would let some of them through.
    auto [status, body] = fetch(path);
    EXPECT_EQ(status, 404) << path;
    EXPECT_NE(body, "outside") << path;
  }
}

TEST_P(ServiceTest, ListingPagesOrderAndSizes) {
  start();
  struct File {
    const char* name;
    size_t size;
    time_t time;
  } files[] = {
      {"old.txt", 0, 1000},       {"b.txt", 1536, 2000},   {"a.txt", 12, 2000},
      {"new.bin", 1258291, 3000}, {"mid.txt", 1023, 2500},
  };
  // b.txt and a.txt share the time 2000 and are planted in reverse order of name, so that the tie
  // is settled by the name and not by order of arrival.
  for (const auto& f : files) plant(f.name, std::string(f.size, 'x'), f.time);
  Page p1 = list("?page=1&page_size=2");
  EXPECT_EQ(p1.total, 5);
  EXPECT_EQ(p1.page, 1);
  EXPECT_EQ(p1.pageSize, 2);
  // Newest first: time 3000, then 2500.
  EXPECT_EQ(p1.names, (std::vector<std::string>{"new.bin", "mid.txt"}));
  // 1258291 / 1048576 is 1.2, shown in MB. 1023 is still below 1024 and stays in bytes.
  EXPECT_EQ(p1.sizes, (std::vector<std::string>{"1.2 MB", "1023 B"}));
  Page p2 = list("?page=2&page_size=2");
  // Equal times are listed by name in ascending order, across the whole listing and not per page.
  EXPECT_EQ(p2.names, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(p2.sizes, (std::vector<std::string>{"12 B", "1.5 KB"}));
  Page p3 = list("?page=3&page_size=2");
  EXPECT_EQ(p3.names, (std::vector<std::string>{"old.txt"}));
  EXPECT_EQ(p3.sizes, (std::vector<std::string>{"0 B"}));
  Page past = list("?page=9&page_size=2");
  EXPECT_EQ(past.total, 5);
  EXPECT_EQ(past.page, 9);
  // A page past the end is a success with no files; the number asked for and the true total are
  // still reported.
  EXPECT_TRUE(past.names.empty());

  // Zero, negative and non-numeric values, even "2x" with its leading digit, fall back to page 1
  // and size 45. A size that is valid but too large is cut to 1000.
  struct Query {
    const char* query;
    std::int64_t page, pageSize;
  } queries[] = {
      {"", 1, 45},
      {"?page=0&page_size=-5", 1, 45},
      {"?page=abc&page_size=2x", 1, 45},
      {"?page=1&page_size=5000", 1, 1000},
  };
  for (const auto& q : queries) {
    Page p = list(q.query);
    EXPECT_EQ(p.page, q.page) << q.query;
    EXPECT_EQ(p.pageSize, q.pageSize) << q.query;
    EXPECT_EQ(p.names.size(), 5u) << q.query;
  }
}

TEST_P(ServiceTest, DeleteRemovesOrReportsMissing) {
  start();
  // The name holds both a plus and a space, which get mixed up if either end decodes the query as
  // form data without escaping.
  upload({{"a+b c.txt", "x"}});
  Reply ok = remove("a+b c.txt");
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.message, "删除成功");
  EXPECT_TRUE(ok.failed.empty());
  EXPECT_EQ(fetch("/files/a%2Bb%20c.txt").first, 404);
  EXPECT_EQ(list("").total, 0);

  Reply missing = remove("a+b c.txt");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.message, "文件不存在");
  EXPECT_EQ(missing.failed,
            (std::vector<std::pair<std::string, std::string>>{{"a+b c.txt", "文件不存在"}}));

  // A query without the key names no file.
  auto res = httpRequest("DELETE", service->url + base);
  // No name is treated as an invalid name and not as a missing file, so the client can tell the
  // two mistakes apart.
  EXPECT_EQ(decodeReply(res.body, "deleted").message, "文件名无效");
}

TEST_P(ServiceTest, SizeLimitIsEnforcedWhileStreaming) {
  Settings s;
  s.maxSize = 1000;
  start(s);
  // The limit is inclusive: 1000 bytes pass and 1001 do not.
  EXPECT_EQ(upload({{"exact.bin", std::string(1000, 'e')}}).code, 0);

  Reply big = upload({{"big.bin", std::string(1001, 'b')}});
  EXPECT_EQ(big.code, 1);
  EXPECT_EQ(big.message, "文件过大");
  EXPECT_EQ(big.failed,
            (std::vector<std::pair<std::string, std::string>>{{"big.bin", "文件过大"}}));

  // Gives the HTTP status, which the upload helper leaves out of its Reply.
  auto status = [&](const std::vector<Part>& parts) {
    return httpPost(service->url + base, multipartBody(parts), multipartType()).status;
  };
  // Nothing was stored, and the status is 413 for the size although the second part failed for
  // another reason. The next line shows that a single stored part makes it 200.
  EXPECT_EQ(status({{"big.bin", std::string(1001, 'b')}, {"bad/name", "x"}}), 413);
  EXPECT_EQ(status({{"small.txt", "s"}, {"big.bin", std::string(1001, 'b')}}), 200);
  // Removed so that the next upload of small.txt gets its plain name and not a numbered one.
  EXPECT_EQ(remove("small.txt").code, 0);

  // A refused part does not stop the parts after it.
  Reply mixed = upload({{"huge.bin", std::string(2000, 'h')}, {"small.txt", "s"}});
  EXPECT_EQ(mixed.code, 1);
  // The message for a mix of stored and refused parts; the reason for each refused one is in the
  // failed list.
  EXPECT_EQ(mixed.message, "部分文件上传失败");
  EXPECT_EQ(mixed.done, std::vector<std::string>{"/files/small.txt"});
  EXPECT_EQ(mixed.failed,
            (std::vector<std::pair<std::string, std::string>>{{"huge.bin", "文件过大"}}));
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"exact.bin", "small.txt"}));
}

TEST_P(LocalFolderTest, LinksAndSpecialFilesInRootAreInvisible) {
  start();
  dir.write("secret", "outside");
  // One absolute and one relative link, both to a file outside the root.
  fs::create_symlink(dir.file("secret"), dir.file("root/link.txt"));
  fs::create_symlink("../secret", dir.file("root/rel.txt"));
  // Opening a pipe for reading blocks until someone writes to it, so a service that opened entries
  // before checking their kind would hang in the requests below.
  ASSERT_EQ(mkfifo(dir.file("root/pipe").c_str(), 0600), 0);
  fs::create_directory(dir.file("root/sub"));

  EXPECT_EQ(list("").total, 0);
  for (const char* name : {"link.txt", "rel.txt", "pipe", "sub"}) {
    EXPECT_EQ(fetch(std::string("/files/") + name).first, 404) << name;
    Reply r = remove(name);
    EXPECT_EQ(r.code, 1) << name;
    // A deletion reports such an entry as missing, just as the listing and the download do, though
    // the entry is there.
    EXPECT_EQ(r.message, "文件不存在") << name;
  }
  // The link itself survives the refused deletion, and so does the file it points to.
  EXPECT_TRUE(fs::is_symlink(dir.file("root/link.txt")));
  EXPECT_EQ(dir.read("secret"), "outside");

  // An upload under a link's name is stored beside it, never through it.
  EXPECT_EQ(upload({{"link.txt", "new"}}).done,
            std::vector<std::string>{"/files/link%20%281%29.txt"});
  EXPECT_EQ(dir.read("secret"), "outside");
}

TEST_P(ServiceTest, BrokenUploadLeavesNothingBehind) {
  // The HTTP library may miss a close that comes with the last data; the
  // idle timeout then ends the connection.
  Settings s;
  // One second keeps the wait for the cleanup below short when the close goes unnoticed.
  s.idleTimeout = 1;
  start(s);
  std::string body =
      multipartBody({{"done.txt", "complete"}, {"cut.bin", std::string(50000, 'c')}});
  // The first part and half of the second, then the connection is dropped.
  int fd = connectRaw(port);
  ASSERT_GE(fd, 0);
  // The length declares the whole body while 20000 bytes are held back. Most of the second part is
  // sent, and its closing delimiter is not, so only done.txt is complete.
  sendAll(fd, "POST " + base + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + multipartType() +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                  body.substr(0, body.size() - 20000));
  close(fd);
  // The server notices the closed connection and cleans up; wait for it.
  eventually([&] { return storedNames() == std::vector<std::string>{"done.txt"}; });
  // Asked again after the wait, so that a timeout shows which names were left over.
  EXPECT_EQ(storedNames(), std::vector<std::string>{"done.txt"});
}

TEST_P(ServiceTest, RequestWithoutFilesIsRefused) {
  start();
  Reply noFiles = upload({{"", "just a note", "note"}});
  EXPECT_EQ(noFiles.code, 1);
  // With no file to blame, the failure carries an empty name and the reason alone.
  EXPECT_EQ(noFiles.failed,
            (std::vector<std::pair<std::string, std::string>>{{"", "没有上传文件"}}));

  // A body that is not a form gets the same message as a form without files.
  auto plain = httpPost(service->url + base, "abc", "text/plain");
  EXPECT_EQ(decodeReply(plain.body, "uploaded").message, "没有上传文件");

  auto empty = httpPost(service->url + base, "", "multipart/form-data; boundary=x");
  EXPECT_EQ(decodeReply(empty.body, "uploaded").code, 1);
}

TEST_P(ServiceTest, CustomBasePath) {
  Settings s;
  s.base = "/api/file-server";
  start(s);
  EXPECT_EQ(upload({{"x.txt", "x"}}).done, std::vector<std::string>{"/files/x.txt"});
  // The files prefix replaces the last element of the base path, so uploads to /api/file-server
  // are fetched under /api/files/. The reply above must carry the matching path.
  EXPECT_EQ(fetch("/api/files/x.txt"), std::pair(200, std::string("x")));
  EXPECT_EQ(fetch("/files/x.txt").first, 404);
  EXPECT_EQ(fetch("/file-server").first, 404);
  // A slash after the base path still reaches the listing.
  EXPECT_EQ(list("/").names, std::vector<std::string>{"x.txt"});
}

TEST_P(ServiceTest, ServesHttpsWithGivenCertificate) {
  auto [cert, key] = makeCertificate(dir);
  Settings s;
  s.certFile = cert;
  s.keyFile = key;
  start(s);
  ASSERT_TRUE(service->url.starts_with("https://127.0.0.1:")) << service->url;

  // The client trusts the certificate as the program does.
  trustedCertFile() = cert;
  auto res = httpPost(service->url + base, multipartBody({{"tls.bin", "secure"}}), multipartType());
  EXPECT_EQ(decodeReply(res.body, "uploaded").done, std::vector<std::string>{"/files/tls.bin"})
      << res.error;
  EXPECT_EQ(get("/files/tls.bin").body, "secure");
  // Emptied again, because the setting outlasts this request and later HTTPS clients would go on
  // using a certificate file that belongs to this test.
  trustedCertFile().clear();

  Settings bad;
  // A root of its own, as the first service still holds the lock on the usual one and the failure
  // has to come from the certificate.
  bad.root = dir.file("other");
  bad.port = 0;
  bad.certFile = dir.file("missing.pem");
  bad.keyFile = key;
  // Called directly, because the fixture's start treats a service that does not come up as a fatal
  // failure.
  auto failed = startService(bad);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("cannot load TLS certificate or key")) << failed.error();
}

TEST_P(ServiceTest, UploadsSurviveEverySplitChunkingAndHeadSize) {
  start();
  // The content ends in a line break and the first 20 characters of the boundary, immediately
  // before the real delimiter. A parser that restarts its match in the wrong place loses bytes
  // here.
  const std::string content = randomBytes(30000, 3) + "\r\n--" + std::string(kBoundary, 20);
  const std::string body = multipartBody({{"f.bin", content}});
  // Each request stores one file whole; it is checked and removed.
  auto check = [&](const std::string& request, const std::vector<size_t>& cuts,
                   const std::string& label) {
    // Sends the request in pieces cut at the given offsets, so the service has to cope with reads
    // that end anywhere in the head or the body.
    std::string reply = rawExchange(port, request, cuts);
    EXPECT_EQ(rawStatus(reply), 200) << label << ": " << reply.substr(0, 200);
    // The plain name in the reply also proves that the file of the round before is gone; a
    // leftover would give "f (1).bin".
    EXPECT_EQ(decodeReply(rawBody(reply), "uploaded").done,
              std::vector<std::string>{"/files/f.bin"})
        << label;
    EXPECT_TRUE(this->content("f.bin") == content) << label;
    EXPECT_EQ(remove("f.bin").code, 0) << label;
  };
  // A fixed seed, so a failing round can be repeated with the same cuts.
  std::mt19937 random(5);
  std::string sized = uploadHead(base, "Content-Length: " + std::to_string(body.size()) + "\r\n");
  for (int round = 0; round < 30; round++) {
    // Round 0 asks for a single cut and round 29 for up to 30.
    std::string request = sized + body;
    check(request, randomCuts(request.size(), random, 1 + round),
          "split round " + std::to_string(round));
    // Odd rounds use chunks of at most 7 bytes, so the delimiter line is spread over many chunks;
    // even rounds use up to 5000.
    std::string coded = uploadHead(base, "Transfer-Encoding: chunked\r\n") +
                        chunked(body, random, round % 2 ? 7 : 5000);
    check(coded, randomCuts(coded.size(), random, 1 + round),
          "chunked round " + std::to_string(round));
  }
  // Heads of every size around one page, the first read ending inside the
  // first delimiter line.
  for (size_t size = 3800; size <= 4200; size++) {
    std::string head =
        uploadHead(base, "Content-Length: " + std::to_string(body.size()) + "\r\n", size);
    ASSERT_EQ(head.size(), size);
    // The cut lies 20 bytes into the body, while the first delimiter line has 62 characters before
    // its line end. The parser therefore meets a delimiter that is only partly there.
    check(head + body, {size + 20}, "head of " + std::to_string(size));
  }
  EXPECT_TRUE(storedNames().empty());
}

TEST_P(ServiceTest, MalformedFormsGet400WithJson) {
  start();
  // A file part with no delimiter after it. The cases add nothing, a bare delimiter, or one with
  // rubbish behind it.
  const std::string part =
      "--" + std::string(kBoundary) +
      "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a\"\r\n\r\n" +
      std::string(5000, 'a');
  // In order: no boundary in the type, no delimiter in the body, a boundary that differs from the
  // type's, a part cut short, a part head cut short, and two bodies whose file is complete but
  // whose end is wrong.
  struct Case {
    std::string type, body;
    std::vector<std::string> done;  // parts complete before the fault are kept
    std::string failed = "";        // the part the fault cut short, if any
  } cases[] = {
      {"multipart/form-data", multipartBody({{"a", "a"}}), {}},
      {multipartType(), "no delimiter", {}},
      {"multipart/form-data; boundary=other", multipartBody({{"a", "a"}}), {}},
      {multipartType(), part, {}, "a"},
      {multipartType(), "--" + std::string(kBoundary) + "\r\nno head end", {}},
      {multipartType(), part + "\r\n--" + kBoundary, {"/files/a"}},
      {multipartType(), part + "\r\n--" + kBoundary + "garbage", {"/files/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 100));
    auto res = httpPost(service->url + base, c.body, c.type);
    // Stored parts make it a 200, so that a client does not send them again.
    EXPECT_EQ(res.status, c.done.empty() ? 400 : 200);
    EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8");
    Reply r = decodeReply(res.body, "uploaded");
    EXPECT_EQ(r.code, 1);
    // The message follows the same rule as the status: once a part is kept it speaks of partial
    // failure, and otherwise of a broken form.
    EXPECT_EQ(r.message, c.done.empty() ? "表单格式错误" : "部分文件上传失败");
    EXPECT_EQ(r.done, c.done);
    // The name is empty when the fault lies outside a file part, and "a" when the file's own
    // content was cut off.
    EXPECT_EQ(r.failed,
              (std::vector<std::pair<std::string, std::string>>{{c.failed, "表单格式错误"}}));
    EXPECT_EQ(storedNames().size(), c.done.size());
    if (!c.done.empty()) {
      // Each case has to start from an empty root, or the next complete part would be stored as "a
      // (1)".
      EXPECT_EQ(remove("a").code, 0);
    }
  }
}

TEST_P(ServiceTest, StrictFramingAndLimits) {
  Settings s;
  s.maxSize = 1000;
  start(s);
  const std::string form = multipartBody({{"a.txt", "a"}});
  // Ends without the blank line, so that each case can add its own header fields and must end the
  // head itself.
  const std::string api = "POST " + base + " HTTP/1.1\r\nHost: x\r\n";
  // A body whose length could be read in two ways must get a 400, since guessing could make
  // leftover bytes look like a second request. The head cases step past the limits: 51200 bytes
  // pass, 70000 do not, and 300000 do not even fit the 262144 bytes of connection memory. Host
  // counts among the 1000 fields that are still allowed.
  struct Case {
    const char* label;
    std::string request;
    int status;
  } cases[] = {
      {"differing lengths", api + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", 400},
      {"coding list", api + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {"unknown coding", api + "Transfer-Encoding: gzip\r\n\r\nabc", 400},
      {"both framings", api + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"negative length", api + "Content-Length: -1\r\n\r\nabc", 400},
      {"compressed body",
       api + "Content-Type: " + multipartType() + "\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form,
       415},
      // Heads at and past the service's own limits, within the connection's
      // buffer and past it.
      {"head of 50 KiB",
       "GET " + base + " HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(50 * 1024, 'b') + "\r\n\r\n",
       200},
      {"long head",
       "GET " + base + " HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'b') + "\r\n\r\n",
       431},
      {"head longer than the buffer",
       "GET " + base + " HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(300000, 'b') + "\r\n\r\n",
       431},
      {"1,000 fields", "GET " + base + " HTTP/1.1\r\n" + manyFields(1000) + "\r\n", 200},
      {"1,001 fields", "GET " + base + " HTTP/1.1\r\n" + manyFields(1001) + "\r\n", 431},
      {"many fields", "GET " + base + " HTTP/1.1\r\n" + manyFields(10000) + "\r\n", 431},
      {"unknown path", "GET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n", 404},
  };
  for (const auto& c : cases) {
    // Sent raw, because an ordinary client library would refuse to produce most of these requests
    // or would correct them.
    std::string reply = rawExchange(port, c.request);
    EXPECT_EQ(rawStatus(reply), c.status) << c.label << ": " << reply.substr(0, 200);
  }
  EXPECT_TRUE(storedNames().empty());

  // A body over the limit is refused from its declared length, before any
  // of it is sent.
  int fd = connectRaw(port);
  ASSERT_GE(fd, 0);
  // Only the head goes out. If the service waited for the body before answering, no reply would
  // arrive.
  sendAll(fd, uploadHead(base, "Content-Length: 100000000\r\n"));
  std::string refused = receiveReplies(fd);
  close(fd);
  EXPECT_EQ(rawStatus(refused), 413) << refused;
  // The early refusal still has the shape of an upload reply, so a client needs no special case
  // for it.
  EXPECT_EQ(decodeReply(rawBody(refused), "uploaded").message, "文件过大");

  // Methods a path does not serve.
  auto put = httpRequest("PUT", service->url + base);
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.header("Allow"), "GET, HEAD, POST, DELETE");
  // A method error has only a code and a message, with no data member, so decodeReply would not
  // fit it.
  EXPECT_EQ(put.body, R"({"code":1,"message":"不支持的请求方法"})");
  auto post = httpPost(service->url + "/files/a.txt", form, multipartType());
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("Allow"), "GET, HEAD");

  // Pipelined requests are all answered.
  std::string list = "GET " + base + " HTTP/1.1\r\nHost: x\r\n\r\n";
  // Three requests in one write, with three replies to wait for. The service may not drop what it
  // has already read beyond the first request.
  std::string replies = rawExchange(port, list + list + list, {}, 3);
  size_t answered = 0;
  // Each match moves the search on by one character, so that a status line is counted once.
  for (size_t at = 0; (at = replies.find("HTTP/1.1 200 OK", at)) != std::string::npos; at++)
    answered++;
  EXPECT_EQ(answered, 3u) << replies;
}

TEST_P(ServiceTest, RangesHeadAndEmptyFiles) {
  start();
  std::string content = randomBytes(100, 9);
  plant("r.bin", content);
  plant("empty.bin", "");
  // The last byte of the 100 is 99. A range that ends past it is cut to 90-99, one that starts at
  // 100 is unsatisfiable, and "-3" means the last three bytes. A list of ranges and a reversed
  // range are ignored and give the whole file. An empty file has no byte to start at, so even "0-"
  // gives 416.
  struct Case {
    const char* path;
    const char* range;
    int status;
    const char* contentRange;
    std::string body;
  } cases[] = {
      {"/files/r.bin", "bytes=10-19", 206, "bytes 10-19/100", content.substr(10, 10)},
      {"/files/r.bin", "bytes=95-", 206, "bytes 95-99/100", content.substr(95)},
      {"/files/r.bin", "bytes=-3", 206, "bytes 97-99/100", content.substr(97)},
      {"/files/r.bin", "bytes=90-1000", 206, "bytes 90-99/100", content.substr(90)},
      {"/files/r.bin", "bytes=100-", 416, "bytes */100", "range not satisfiable\n"},
      {"/files/r.bin", "bytes=0-1,5-6", 200, "", content},
      {"/files/r.bin", "bytes=19-10", 200, "", content},
      {"/files/empty.bin", "", 200, "", ""},
      {"/files/empty.bin", "bytes=0-", 416, "bytes */0", "range not satisfiable\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.range);
    net::Headers headers;
    // An empty string in the table means that no Range field is sent.
    if (*c.range != '\0') headers.push_back({"Range", c.range});
    auto res = get(c.path, headers);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("Content-Range"), c.contentRange);
    // The length of what is sent, not of the file: 10 for bytes 10-19.
    EXPECT_EQ(res.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_TRUE(res.body == c.body);
  }
  // Read raw to see that nothing follows the head although a length of 100 is announced.
  std::string head = rawExchange(port, "HEAD /files/r.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(rawStatus(head), 200);
  EXPECT_NE(head.find("Content-Length: 100\r\n"), std::string::npos) << head;
  EXPECT_EQ(rawBody(head), "");
}

TEST_P(LocalFolderTest, SecondServiceOnTheSameRootIsRefused) {
  start();
  // Looks like a temporary of an upload under way in the first service. The refused second one
  // must not sweep it up.
  dir.write("root/.upload-inflight", "partial");
  Settings again;
  again.root = dir.file("root");
  again.port = 0;
  // The lock counts within one process too; both services run inside this test.
  auto second = startService(again);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "cannot prepare storage: " + dir.file("root") +
                                ": in use by another running ravlo-file-server");
  EXPECT_EQ(dir.read("root/.upload-inflight"), "partial");
  // Once the first is gone, a new one takes the root and clears it.
  service.reset();
  // The returned service is a temporary that stops at the end of this statement. Clearing
  // therefore happens while it starts, before any request.
  ASSERT_TRUE(startService(again));
  EXPECT_TRUE(storedNames().empty());
}

TEST_P(LocalFolderTest, NameTakenTenThousandTimesStillGetsAFreeName) {
  start();
  dir.write("root/a.txt", "");
  // The original and the numbers 1 to 10000 are taken, so the first free number is 10001. The
  // names come from the service's own function, which keeps them in the form it searches for.
  for (int n = 1; n <= 10000; n++) dir.write("root/" + numberedName("a.txt", n), "");
  EXPECT_EQ(upload({{"a.txt", "new"}}).done,
            std::vector<std::string>{"/files/a%20%2810001%29.txt"});
  // The content shows that the new file was written under the free name and replaced none of the
  // taken ones.
  EXPECT_EQ(dir.read("root/a (10001).txt"), "new");
}

TEST_P(ServiceTest, RawBackslashInANameIsRefusedNotChanged) {
  start();
  // Written by hand, as multipartBody would double the backslash. In the bytes sent a single one
  // stands before the "b".
  std::string body =
      "--" + std::string(kBoundary) +
      "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a\\b.txt\"\r\n\r\nx\r\n--" +
      kBoundary + "--\r\n";
  Reply r = decodeReply(httpPost(service->url + base, body, multipartType()).body, "uploaded");
  // The reply shows the name with its backslash. Dropping it as an escape would have stored the
  // file as "ab.txt", a name the client never sent.
  EXPECT_EQ(r.failed,
            (std::vector<std::pair<std::string, std::string>>{{"a\\b.txt", "文件名无效"}}));
  EXPECT_TRUE(storedNames().empty());
}

TEST_P(ServiceTest, SlowOrSilentHeadsAreDroppedButSlowBodiesAreNot) {
  auto [cert, key] = makeCertificate(dir);
  // Over TLS a stalled handshake has to run into the same deadline as a stalled request head.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    Settings s;
    // Wide enough for the TLS handshake of the upload on a busy machine.
    s.headTimeout = 3;
    if (tls) {
      s.certFile = cert;
      s.keyFile = key;
    }
    // The second round needs the first service gone, since both use the same root.
    service.reset();
    start(s);
    trustedCertFile() = cert;
    int silent = connectRaw(port);
    // Two ways to hold a connection: one never sends a byte, the other keeps sending but never
    // finishes.
    int trickle = connectRaw(port);
    ASSERT_GE(silent, 0);
    ASSERT_GE(trickle, 0);
    // A head, or a TLS handshake, that starts and never ends.
    sendAll(trickle, tls ? std::string("\x16\x03\x01\x02\x00\x01", 6) : "GET / HTTP/1.1\r\nX: ");
    // An upload whose body pauses for longer than the head time.
    std::string body = multipartBody({{"slow.txt", "slow"}});
    // A pause of 4.5 seconds against a head time of 3, so a deadline that wrongly covered the body
    // would cut this upload off.
    net::BodySource source =
        pausingBody(body, 10, [] { std::this_thread::sleep_for(std::chrono::milliseconds(4500)); });
    // On its own thread, because its pause has to overlap with the trickle below.
    auto slow = std::async(std::launch::async, [&] {
      return httpRequest("POST", service->url + base, &source, {{"Content-Type", multipartType()}});
    });
    // Twenty bytes at 200 ms apart last 4 seconds, longer than the head time. Steady progress must
    // therefore not extend the deadline. The result of each send is ignored, as the service may
    // close the connection in the middle.
    for (int i = 0; i < 20; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      sendAll(trickle, "x");
    }
    EXPECT_TRUE(closedByPeer(silent));
    EXPECT_TRUE(closedByPeer(trickle));
    close(silent);
    close(trickle);
    // Waits for the upload to finish, which must happen before the trusted certificate is cleared
    // and the service replaced.
    auto res = slow.get();
    EXPECT_EQ(decodeReply(res.body, "uploaded").done, std::vector<std::string>{"/files/slow.txt"})
        << res.error;
    EXPECT_EQ(remove("slow.txt").code, 0);
    trustedCertFile().clear();
  }
}

TEST_P(ServiceTest, TokensGuardTheApiAndPrivateFiles) {
  // Placed before the first service exists, so no request, and so no token, is needed for it.
  plant("kept.txt", "kept");
  for (bool privateFiles : {false, true}) {
    SCOPED_TRACE(privateFiles ? "private files" : "public files");
    service.reset();
    // A comment, an empty line and two tokens. The accepted cases use the token after the empty
    // line, so both kinds of filler have to be skipped.
    dir.write("tokens", "# the team\nsecret-one\n\nsecret-two\n");
    Settings s;
    s.tokenFile = dir.file("tokens");
    s.privateFiles = privateFiles;
    start(s);
    // The three header sets outlive the table below, which refers to them without copying.
    const net::Headers none, wrong{{"Authorization", "Bearer secret-three"}},
        right{{"Authorization", "Bearer secret-two"}};
    struct Case {
      std::string method, path;
      const net::Headers& headers;
      int status;
      std::string message;  // of a refused API request
    } cases[] = {
        {"GET", base, none, 401, "缺少访问令牌"},
        {"GET", base, wrong, 401, "访问令牌无效"},
        {"DELETE", base + "?filename=kept.txt", wrong, 401, "访问令牌无效"},
        {"POST", base, none, 401, "缺少访问令牌"},
        {"GET", base, right, 200, ""},
        {"GET", "/files/kept.txt", none, privateFiles ? 401 : 200, ""},
        {"HEAD", "/files/kept.txt", wrong, privateFiles ? 401 : 200, ""},
        {"GET", "/files/kept.txt", right, 200, ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method + " " + c.path);
      std::string body = multipartBody({{"new.txt", "new"}});
      // The whole body as one piece with a pause that does nothing; only the POST case uses it.
      net::BodySource source = pausingBody(body, body.size(), [] {});
      net::Headers headers = c.headers;
      if (c.method == "POST") headers.push_back({"Content-Type", multipartType()});
      auto res = httpRequest(c.method, service->url + c.path,
                             c.method == "POST" ? &source : nullptr, headers);
      EXPECT_EQ(res.status, c.status) << res.error;
      if (c.status != 401) continue;
      EXPECT_EQ(res.header("WWW-Authenticate"), "Bearer");
      // File requests leave the message empty in the table, as only the API's refusals are checked
      // for a JSON body.
      if (c.message.empty()) continue;
      rapidjson::Document doc;
      doc.Parse(res.body.c_str());
      ASSERT_TRUE(doc.IsObject()) << res.body;
      EXPECT_EQ(doc["code"].GetInt(), 1);
      EXPECT_EQ(text(doc["message"]), c.message);
    }
    // Nothing refused was stored or deleted.
    EXPECT_EQ(storedNames(right), std::vector<std::string>{"kept.txt"});

    // A new token file takes effect when read again; a broken one is refused
    // and the tokens in use stay.
    dir.write("tokens", "fresh\n");
    ASSERT_TRUE(reloadTokens(*service));
    // Reading the file again replaces the whole set: the token that worked before is refused now,
    // without a restart.
    EXPECT_EQ(get(base, right).status, 401);
    EXPECT_EQ(get(base, {{"Authorization", "Bearer fresh"}}).status, 200);
    // A file with no token in it counts as broken. Taking it over would leave the service with no
    // token that works, so the reload fails and "fresh" stays valid.
    dir.write("tokens", "# nothing\n");
    EXPECT_FALSE(reloadTokens(*service));
    EXPECT_EQ(get(base, {{"Authorization", "Bearer fresh"}}).status, 200);
  }
}

TEST_P(ServiceTest, DownloadValidatorsGiveNotModifiedAndSafeResumes) {
  start();
  // Time 1000000000 is 01:46:40 on 9 September 2001 in UTC, the date expected below.
  plant("v.bin", "0123456789", 1000000000);
  auto first = get("/files/v.bin");
  const std::string etag = first.header("ETag");
  EXPECT_EQ(first.header("Last-Modified"), "Sun, 09 Sep 2001 01:46:40 GMT");
  ASSERT_FALSE(etag.empty());
  // HEAD must carry the same validators as GET, since clients use it to check a file before they
  // fetch it.
  std::string head = rawExchange(port, "HEAD /files/v.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(head.find("ETag: " + etag + "\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Last-Modified: Sun, 09 Sep 2001 01:46:40 GMT\r\n"), std::string::npos);

  // The first three cases ask whether the file changed; a date one second too early means it did.
  // In the fourth the tag does not match and the matching date is ignored, because If-None-Match
  // takes precedence. The last three resume at byte 4: a matching tag or date gives the rest, and
  // an old tag gives the whole file.
  struct Case {
    net::Headers headers;
    int status;
    std::string body;
  } cases[] = {
      {{{"If-None-Match", etag}}, 304, ""},
      {{{"If-Modified-Since", "Sun, 09 Sep 2001 01:46:40 GMT"}}, 304, ""},
      {{{"If-Modified-Since", "Sun, 09 Sep 2001 01:46:39 GMT"}}, 200, "0123456789"},
      {{{"If-None-Match", "\"old\""}, {"If-Modified-Since", "Sun, 09 Sep 2001 01:46:40 GMT"}},
       200,
       "0123456789"},
      {{{"Range", "bytes=4-"}, {"If-Range", etag}}, 206, "456789"},
      {{{"Range", "bytes=4-"}, {"If-Range", "Sun, 09 Sep 2001 01:46:40 GMT"}}, 206, "456789"},
      {{{"Range", "bytes=4-"}, {"If-Range", "\"old\""}}, 200, "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers[0].name + ": " + c.headers[0].value);
    auto res = get("/files/v.bin", c.headers);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    // The tag is expected on each of these replies, the 304 included, so that the client can keep
    // it for the next request.
    EXPECT_EQ(res.header("ETag"), etag);
  }
  // A file replaced under the same name, size and time still gets a new tag.
  replace("v.bin", "abcdefghij", 1000000000);
  // The old tag with a range asks to go on with a file that is gone. The service has to send the
  // new one whole, or the client would join two different files.
  auto replaced = get("/files/v.bin", {{"Range", "bytes=4-"}, {"If-Range", etag}});
  EXPECT_EQ(replaced.status, 200);
  EXPECT_EQ(replaced.body, "abcdefghij");
  EXPECT_NE(replaced.header("ETag"), etag);
}

// curl resuming with -C - and the tag of its first run in If-Range: only
// the rest of an unchanged file is fetched, and a replaced file is never
// mixed with the old part.
TEST_P(ServiceTest, CurlResumesOnlyTheSameFile) {
  start();
  std::string content = randomBytes(100000, 3);
  plant("big.bin", content);
  const std::string url = service->url + "/files/big.bin";
  // Runs curl past any proxy that the environment sets and returns its exit status, or -1 when it
  // did not exit normally. What it prints to standard error is kept for the failure messages.
  auto curl = [&](const std::string& args) {
    std::string cmd = "curl -sS --noproxy '*' " + args + " 2>" + dir.file("curl.err");
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  // A first run cut short, keeping the tag.
  ASSERT_EQ(
      curl("-r 0-39999 --etag-save " + dir.file("etag") + " -o " + dir.file("part") + " " + url),
      0);
  // The saved tag ends in a line break, which would split the header field it is put into, so line
  // ends are stripped next.
  std::string etag = dir.read("etag");
  while (!etag.empty() && (etag.back() == '\n' || etag.back() == '\r')) etag.pop_back();
  ASSERT_FALSE(etag.empty());
  // "-C -" makes curl continue from the size of the output file, here byte 40000. The output name
  // comes last and is added for each run.
  std::string resume = "-C - -H 'If-Range: " + etag + "' -D " + dir.file("head") + " -o ";
  // A copy is resumed, because the 40000-byte part is needed again for the replaced file.
  fs::copy_file(dir.file("part"), dir.file("same"));
  EXPECT_EQ(curl(resume + dir.file("same") + " " + url), 0) << dir.read("curl.err");
  EXPECT_TRUE(dir.read("same") == content);
  EXPECT_NE(dir.read("head").find("HTTP/1.1 206"), std::string::npos) << dir.read("head");

  std::string replacement = randomBytes(100000, 4);
  replace("big.bin", replacement);
  fs::copy_file(dir.file("part"), dir.file("changed"));
  // The exit status is left unchecked, as curl may rightly refuse a whole file when it asked for
  // the rest.
  curl(resume + dir.file("changed") + " " + url);
  std::string got = dir.read("changed");
  EXPECT_NE(dir.read("head").find("HTTP/1.1 200"), std::string::npos) << dir.read("head");
  // curl either refuses to append a whole file or takes the new one whole.
  EXPECT_TRUE(got == content.substr(0, 40000) || got == replacement) << got.size();
  // The one outcome that must not happen: the old first 40000 bytes with anything appended.
  EXPECT_FALSE(got.size() > 40000 && got.compare(0, 40000, content, 0, 40000) == 0);
}

TEST_P(LocalFolderTest, ChangesByOtherProgramsShowInTheListing) {
  start();
  EXPECT_EQ(upload({{"ours.txt", "1"}}).code, 0);
  dir.write("root/theirs.txt", "12345");
  // An old time puts this file after the fresh upload in the listing.
  timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("root/theirs.txt").c_str(), old, 0), 0);
  Page page = list("");
  EXPECT_EQ(page.names, (std::vector<std::string>{"ours.txt", "theirs.txt"}));
  EXPECT_EQ(page.sizes[1], "5 B");

  dir.write("root/theirs.txt", std::string(2048, 'x'));  // written again: now the newest
  // A rename keeps the modification time, so moved.txt is now older than the file that was just
  // rewritten.
  fs::rename(dir.file("root/ours.txt"), dir.file("root/moved.txt"));
  page = list("");
  EXPECT_EQ(page.names, (std::vector<std::string>{"theirs.txt", "moved.txt"}));
  EXPECT_EQ(page.sizes[0], "2.0 KB");

  fs::remove(dir.file("root/theirs.txt"));
  // A folder with an ordinary file's name: it must stay out of the listing, yet its name is taken,
  // as the last upload shows with "dir (1).txt".
  fs::create_directory(dir.file("root/dir.txt"));
  EXPECT_EQ(list("").names, std::vector<std::string>{"moved.txt"});
  // A name freed by another program is handed out again.
  EXPECT_EQ(upload({{"moved.txt", "2"}}).done,
            std::vector<std::string>{"/files/moved%20%281%29.txt"});
  fs::remove(dir.file("root/moved.txt"));
  // Once the other program has removed the file, the plain name is free again although "moved
  // (1).txt" still exists.
  EXPECT_EQ(upload({{"moved.txt", "3"}}).done, std::vector<std::string>{"/files/moved.txt"});
  EXPECT_EQ(upload({{"dir.txt", "4"}}).done, std::vector<std::string>{"/files/dir%20%281%29.txt"});
}

TEST_P(ServiceTest, DeletedNumberedNamesAreReusedFirst) {
  start();
  // Gives n.txt and the numbers 1 to 3. Deleting number 2 leaves a gap, which the next upload
  // fills before the one after it goes on to 4.
  for (int i = 0; i < 4; i++) upload({{"n.txt", std::to_string(i)}});
  EXPECT_EQ(remove("n (2).txt").code, 0);
  EXPECT_EQ(upload({{"n.txt", "again"}}).done, std::vector<std::string>{"/files/n%20%282%29.txt"});
  EXPECT_EQ(upload({{"n.txt", "next"}}).done, std::vector<std::string>{"/files/n%20%284%29.txt"});
  // The index survives a restart: it is built again from the root.
  service.reset();
  start();
  // n.txt and the numbers 1 to 4 make five files, so after the restart the next free number is 5.
  EXPECT_EQ(list("").total, 5);
  EXPECT_EQ(upload({{"n.txt", "later"}}).done, std::vector<std::string>{"/files/n%20%285%29.txt"});
}

// The SHA-256 of "hello", in hexadecimal and as a Repr-Digest value.
constexpr char kHelloSha256[] = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
// The same 32 bytes as the line above, in base64 between colons, the form that header fields use
// for binary values.
constexpr char kHelloDigest[] = "sha-256=:LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=:";

// Uses the service's own hashing, so the fixed text for "hello" above is what ties the results to
// real SHA-256.
std::string sha256Hex(std::string_view data) {
  Hasher h = newHasher();
  hashData(h, data);
  return hexText(finishHash(h));
}

TEST_P(ServiceTest, DigestsInTheUploadReplyHeadersAndListing) {
  start();
  std::string big = randomBytes(3 << 20, 7);
  // Both parts have the same name, so the digests must be filed under the final paths and not
  // under the names sent.
  auto res = httpPost(service->url + base,
                      multipartBody({{"hello.txt", "hello"}, {"hello.txt", big}}), multipartType());
  rapidjson::Document doc;
  doc.Parse(res.body.c_str(), res.body.size());
  ASSERT_TRUE(doc.IsObject()) << res.body;
  const auto& data = doc["data"];
  ASSERT_EQ(data["uploaded"].Size(), 2u) << res.body;
  EXPECT_EQ(text(data["uploaded"][1]), "/files/hello%20%281%29.txt");
  const auto& digests = data["sha256"];
  ASSERT_TRUE(digests.IsObject()) << res.body;
  EXPECT_EQ(digests.MemberCount(), 2u);
  EXPECT_EQ(text(digests["/files/hello.txt"]), kHelloSha256);
  EXPECT_EQ(text(digests["/files/hello%20%281%29.txt"]), sha256Hex(big));

  for (const char* method : {"GET", "HEAD"}) {
    auto got = httpRequest(method, service->url + "/files/hello.txt");
    // HEAD promises the digest of the full content although it sends none of it.
    EXPECT_EQ(got.header("Repr-Digest"), kHelloDigest) << method;
  }
  // A part of the file is still described by the whole file's digest.
  auto part = get("/files/hello.txt", {{"Range", "bytes=1-2"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Repr-Digest"), kHelloDigest);

  auto listed = get(base);
  // Parsing again replaces the document's content, so the references to the upload reply taken
  // above must not be used from here on.
  doc.Parse(listed.body.c_str(), listed.body.size());
  ASSERT_TRUE(doc.IsObject()) << listed.body;
  const auto& files = doc["data"]["files"];
  ASSERT_EQ(files.Size(), 2u);
  for (const auto& f : files.GetArray()) {
    // The second file is 3 << 20 bytes, which the listing shows as 3.0 MB beside the exact count.
    bool small = text(f["name"]) == "hello.txt";
    EXPECT_EQ(f["bytes"].GetUint64(), small ? 5u : big.size());
    EXPECT_TRUE(matchesPattern(text(f["modified"]), "dddd-dd-ddTdd:dd:ddZ")) << text(f["modified"]);
    EXPECT_EQ(text(f["sha256"]), small ? kHelloSha256 : sha256Hex(big));
    EXPECT_EQ(text(f["size"]), small ? "5 B" : "3.0 MB");
  }
}

// The background thread fills in digests that the index lacks.
TEST_P(LocalFolderConcurrency, DigestsAreKeptAcrossRestartsAndFollowOtherPrograms) {
  start();
  ASSERT_EQ(upload({{"a.txt", "hello"}}).code, 0);
  service.reset();
  // The kept record is what a restarted service reports; a record written
  // for another state of a file is not.
  std::string kept = dir.read("root/.upload-state/digests/a.txt");
  // A kept record starts with the digest as 64 hexadecimal digits. What follows ties it to one
  // state of the file.
  ASSERT_EQ(kept.substr(0, 64), kHelloSha256);
  // Only the digest is swapped for a false one and the rest is left alone. If the restarted
  // service reports it, it trusted the record and did not read the file again.
  dir.write("root/.upload-state/digests/a.txt", std::string(64, 'a') + kept.substr(64));
  // The same rest, taken from a.txt, does not fit the b.txt that is written next, so this record
  // has to be ignored.
  dir.write("root/.upload-state/digests/b.txt", std::string(64, 'b') + kept.substr(64));
  dir.write("root/b.txt", "hello");
  start();
  // Sixty-four times the digit "a" are 32 bytes of 0xaa.
  EXPECT_EQ(get("/files/a.txt").header("Repr-Digest"),
            "sha-256=:" + base64Encode(std::string(32, '\xaa')) + ":");
  EXPECT_EQ(get("/files/b.txt").header("Repr-Digest"), kHelloDigest);

  // Files that other programs put or change are read again.
  dir.write("root/c.txt", "hello");
  EXPECT_EQ(httpRequest("HEAD", service->url + "/files/c.txt").header("Repr-Digest"), kHelloDigest);
  // The new text is five bytes long like the old one, so a check of the size alone would miss the
  // change.
  dir.write("root/c.txt", "other");
  EXPECT_EQ(httpRequest("HEAD", service->url + "/files/c.txt").header("Repr-Digest"),
            reprDigest(*hexBytes(sha256Hex("other"))));

  // The listing gets every digest once the background work is done.
  dir.write("root/d.txt", "hello");
  // No request ever names d.txt itself, so its digest can only come from the background work. The
  // listing is asked every 10 ms for up to a minute.
  std::map<std::string, std::string> listed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (listed.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rapidjson::Document doc;
    std::string body = get(base).body;
    doc.Parse(body.c_str(), body.size());
    // Started afresh each time, so that the final comparison is against one single listing.
    listed.clear();
    for (const auto& f : doc["data"]["files"].GetArray()) {
      // The field is left out while a digest is not known yet; an entry without it is just not
      // counted.
      if (f.HasMember("sha256")) listed[text(f["name"])] = text(f["sha256"]);
    }
  }
  EXPECT_EQ(listed, (std::map<std::string, std::string>{{"a.txt", std::string(64, 'a')},
                                                        {"b.txt", kHelloSha256},
                                                        {"c.txt", sha256Hex("other")},
                                                        {"d.txt", kHelloSha256}}));

  // The state folder is none of the stored files.
  EXPECT_EQ(list("").total, 4);
  EXPECT_EQ(fetch("/files/.upload-state").first, 404);
  EXPECT_EQ(fetch("/files/.upload-state%2Fdigests%2Fa.txt").first, 404);
  // The state folder cannot be deleted through the API, and the check after it shows that it is
  // still whole.
  EXPECT_EQ(remove(".upload-state").code, 1);
  EXPECT_TRUE(fs::is_directory(dir.file("root/.upload-state/digests")));
}

TEST_P(ServiceConcurrency, SameNameFromManyClientsGetsDistinctNames) {
  start();
  constexpr int kClients = 16;
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < kClients; i++) {
    replies.push_back(std::async(std::launch::async, [this, i] {
      // Content differs per client and starts with its number, so a mix-up between two uploads
      // shows when the files are read back.
      return upload({{"same.bin", std::to_string(i) + randomBytes(64 << 10, i)}});
    }));
  }
  std::set<std::string> paths;
  for (int i = 0; i < kClients; i++) {
    Reply r = replies[i].get();
    ASSERT_EQ(r.done.size(), 1u);
    paths.insert(r.done[0]);
    // The expected bytes are computed again from the same seed.
    EXPECT_EQ(fetch(r.done[0]).second, std::to_string(i) + randomBytes(64 << 10, i));
  }
  // The set drops repeats, so a size of 16 means that no two clients were given the same path.
  EXPECT_EQ(paths.size(), size_t{kClients});
  EXPECT_EQ(storedNames().size(), size_t{kClients});
}

TEST_P(ServiceConcurrency, StalledUploadsDoNotBlockOtherClients) {
  start();
  // More than the smallest pool of 8 threads, so with few cores an upload that held its thread
  // while waiting would leave none for the listing.
  constexpr int kStalled = 12;
  // Each upload sends its head, its part's head and two bytes, then stalls
  // until the listing below was answered.
  std::vector<int> fds;
  std::vector<std::string> rests;
  for (int i = 0; i < kStalled; i++) {
    const std::string body = multipartBody({{"slow" + std::to_string(i) + ".txt", "slow"}});
    const std::string request =
        uploadHead(base, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
    // The request without its body, plus the place of the blank line in the part's head, plus 4
    // bytes for that blank line and 2 of content. What is left to send begins with "ow".
    const size_t stall = request.size() - body.size() + body.find("\r\n\r\n") + 6;
    const int fd = connectRaw(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    fds.push_back(fd);
    ASSERT_TRUE(sendAll(fd, std::string_view(request).substr(0, stall)));
    rests.push_back(request.substr(stall));
  }
  // The service is writing every stalled upload: each has its temporary file.
  auto writing = [&] {
    // Counts the temporary files in the root. They are recognised by the prefix that the service
    // itself uses.
    return std::count_if(fs::directory_iterator(dir.file("root")), fs::directory_iterator(),
                         [](const fs::directory_entry& e) {
                           return e.is_regular_file() &&
                                  e.path().filename().string().starts_with(kTempPrefix);
                         });
  };
  // (Shared storage shows no sign of an upload under way.)
  for (int i = 0; local() && i < 6000 && writing() < kStalled; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (local()) {
    EXPECT_EQ(writing(), kStalled);
  }
  // Answered while all twelve uploads are open, and it lists none of them: a file appears only
  // once it is complete.
  EXPECT_EQ(list("").total, 0);
  for (int i = 0; i < kStalled; i++) {
    // The stalled connections are still usable, and each upload finishes with the bytes it had
    // been missing.
    ASSERT_TRUE(sendAll(fds[i], rests[i]));
    const std::string reply = receiveReplies(fds[i]);
    close(fds[i]);
    EXPECT_EQ(rawStatus(reply), 200) << reply;
    EXPECT_EQ(decodeReply(rawBody(reply), "uploaded").code, 0) << reply;
  }
  EXPECT_EQ(list("").total, kStalled);
}

TEST_P(ServiceConcurrency, ManyIdleAndSlowConnectionsDoNotKeepOthersWaiting) {
  start();
  constexpr int kIdle = 1000, kSlow = 100;
  // Each connection takes a descriptor at both ends in this process.
  constexpr rlim_t kNeeded = 2 * (kIdle + kSlow) + 200;
  // 1100 connections with two ends each, plus 200 to spare, come to 2400 descriptors, more than
  // the usual soft limit of 1024.
  struct rlimit files {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < kNeeded) {
    files.rlim_cur = kNeeded;
    files.rlim_max = std::max(files.rlim_max, kNeeded);  // only root may raise the ceiling
    // Stops the test with a clear reason, since it would otherwise fail at some connection in the
    // middle.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0) << "open-file limit too low";
  }
  std::vector<int> held;
  for (int i = 0; i < kIdle + kSlow; i++) {
    int fd = connectRaw(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    held.push_back(fd);
  }
  // Shared between the two threads, hence atomic.
  std::atomic<bool> done = false;
  // The slow ones send one byte of a head at a time.
  std::thread trickle([&] {
    for (int i = 0; i < kSlow; i++) sendAll(held[kIdle + i], "GET / HTTP/1.1\r\n");
    while (!done) {
      // One more byte for each connection every 100 ms keeps the heads open and gives the service
      // constant small work.
      for (int i = 0; i < kSlow; i++) sendAll(held[kIdle + i], "x");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  Reply up = upload({{"new.txt", "served"}});
  Page p = list("");
  // The flag has to be set before the join, or the thread would never end. The expectations come
  // after it, as leaving the test with the thread still running would end the whole program.
  done = true;
  trickle.join();
  for (int fd : held) close(fd);
  EXPECT_EQ(up.done, std::vector<std::string>{"/files/new.txt"});
  EXPECT_EQ(p.names, std::vector<std::string>{"new.txt"});
}

// A parameterised suite runs only when it is instantiated, so a new fixture needs an entry here.
// The local-folder suites list one storage choice, because they reach into the folder directly.
INSTANTIATE_TEST_SUITE_P(Storage, ServiceTest,
                         ::testing::Values(test::Backend::kLocal, test::Backend::kShared),
                         test::backendName);
INSTANTIATE_TEST_SUITE_P(Storage, ServiceConcurrency,
                         ::testing::Values(test::Backend::kLocal, test::Backend::kShared),
                         test::backendName);
INSTANTIATE_TEST_SUITE_P(Storage, LocalFolderTest, ::testing::Values(test::Backend::kLocal),
                         test::backendName);
INSTANTIATE_TEST_SUITE_P(Storage, LocalFolderConcurrency, ::testing::Values(test::Backend::kLocal),
                         test::backendName);

}  // namespace
}  // namespace ravlo::server
