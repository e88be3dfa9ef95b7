// The client against the real reference service, over HTTP and HTTPS:
// every stored file is fetched back from its printed address and compared.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>

#include "base/ascii.h"
#include "base/format.h"
#include "client/http_settings.h"
#include "client/resumable.h"
#include "client/service.h"
#include "client/state.h"
#include "net/fetch.h"
#include "net/url.h"
#include "os/file.h"
#include "os/private_file.h"
#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/server_http.h"
#include "tests/service_cluster.h"
#include "tests/storage_backends.h"
#include "tests/support.h"

namespace ravlo::test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The reference service on a free loopback port: one process with a folder
// of its own, or two on a bucket and database of their own behind haproxy.
struct ReferenceService {
  // Starts it on BACKEND, serving HTTPS with TLS (a folder only). Skips, or
  // fails under CI, when the services of shared storage are missing.
  void start(Backend backend, const TestCertificates* tls = nullptr) {
    if (backend == Backend::kShared) {
      auto services = sharedServices();
      if (!services && servicesRequired()) FAIL() << kSharedServicesMissing;
      if (!services) GTEST_SKIP() << kSharedServicesMissing;
      Status opened = shared.open(*services);
      ASSERT_TRUE(opened) << opened.error();
      cluster.emplace();
      Status started = cluster->start(2, storageFlags(shared.settings({})));
      ASSERT_TRUE(started) << started.error();
      url = cluster->url();
      return;
    }
    std::vector<std::string> argv{"ravlo-file-server", "--root", storage.path, "--listen",
                                  "127.0.0.1:0"};
    if (tls) argv.insert(argv.end(), {"--cert", tls->certFile, "--key", tls->keyFile});
    process.emplace(startProcess(RAVLO_SERVER_BINARY, argv));
    ASSERT_TRUE(waitForOutput(*process, "\n", 10s)) << "service did not start";
    std::smatch m;
    std::regex_search(process->outText, m, std::regex("listening on (\\S+)"));
    url = m[1];
  }

  // ENV for the client of this service. On shared storage the client sends
  // again what got a 503: the object store fails a write now and then, and
  // the service answers that 503.
  EnvList clientEnv(EnvList env) const {
    env.push_back({"UPLOAD_IP", url});
    if (cluster) env.push_back({"RAVLO_RETRIES", "3"});
    return env;
  }

  // What the storage holds: the folder's entries but the service's hidden
  // state folder, or the stored names and any object without one.
  std::vector<std::string> holdings() const {
    if (!cluster) {
      std::vector<std::string> entries = storage.names();
      std::erase(entries, ".upload-state");
      return entries;
    }
    auto names = sqlColumn(shared.settings({}).database, "SELECT name FROM files");
    auto unnamed = unnamedObjects(shared.settings({}));
    EXPECT_TRUE(names && unnamed) << (names ? unnamed.error() : names.error());
    if (!names || !unnamed) return {};
    names->insert(names->end(), unnamed->begin(), unnamed->end());
    return std::move(names).value();
  }

  // Waits until every instance lists COUNT files: a change through one
  // reaches the listings of the others within a second (a minute is left
  // for a busy machine).
  void awaitListed(int count) {
    if (!cluster) return;
    for (int k = 0; k < cluster->size(); k++) {
      const std::string total = "\"total\":" + std::to_string(count) + ",";
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      bool listed = false;
      while (!listed && std::chrono::steady_clock::now() < deadline) {
        listed =
            server::httpRequest("GET", cluster->instanceURL(k) + "/file-server").body.find(total) !=
            std::string::npos;
        if (!listed) std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(listed) << cluster->instanceURL(k) << " does not list " << count << " files";
    }
  }

  TempDir storage;
  std::optional<Process> process;
  SharedTestStorage shared;
  std::optional<ServiceCluster> cluster;
  std::string url;  // "http://127.0.0.1:PORT"
};

// The body at URL, fetched in this process, trusting the certificates of
// CA_FILE as the program does.
std::string fetchBody(const std::string& url, const std::string& caFile) {
  std::string body;
  int status = 0;
  const net::Client client =
      net::newClient(httpClientSettings(HttpClientRole::kDownload, {.extraCertFile = caFile}));
  Status fetched = net::fetch(
      client, url, [&](int s) -> Status { return status = s, Ok{}; },
      [&](std::string_view chunk) -> Status { return body.append(chunk), Ok{}; });
  EXPECT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(status, 200) << url;
  return body;
}

// The cases below run on HTTP and HTTPS, and behind a load balancer on
// shared storage.
struct ReferenceCase {
  const char* name;
  bool https;
  Backend backend;
};

void PrintTo(const ReferenceCase& c, std::ostream* out) {
  *out << c.name;
}

class ReferenceTest : public ::testing::TestWithParam<ReferenceCase> {
 protected:
  static void SetUpTestSuite() {
    certs = new TempDir;
    tls = new TestCertificates(makeTestCertificates(certs->path));
  }
  static void TearDownTestSuite() {
    delete tls;
    delete certs;
  }
  void SetUp() override { service.start(GetParam().backend, GetParam().https ? tls : nullptr); }

  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
    return runProgram(args, service.clientEnv({{"SSL_CERT_FILE", tls->caFile}}), input);
  }

  static TempDir* certs;
  static TestCertificates* tls;
  ReferenceService service;
  TempDir dir;
};

TempDir* ReferenceTest::certs;
TestCertificates* ReferenceTest::tls;

TEST_P(ReferenceTest, UploadedFilesComeBackWhole) {
  std::mt19937 random(7);
  std::string big(10 << 20, '\0');
  for (auto& c : big) c = static_cast<char>(random());
  std::map<std::string, std::string> contents = {
      {"empty.bin", ""},           {"one.txt", "1"},         {"big.bin", big},
      {"with space.txt", "space"}, {"报告.pdf", "中文内容"}, {"tree/a/deep.txt", "deep"},
      {"tree/b.txt", "b"}};
  for (const auto& [name, content] : contents) dir.write(name, content);

  auto r = run({dir.path + "/empty.bin", dir.path + "/one.txt", dir.path + "/big.bin",
                dir.path + "/with space.txt", dir.path + "/报告.pdf", dir.path + "/tree"});
  Lines printed = sortedLines(r.out);
  ASSERT_EQ(printed.size(), contents.size()) << r.out;
  std::set<std::string> seen;
  for (const auto& address : printed) {
    ASSERT_TRUE(address.starts_with(service.url + "/files/")) << address;
    std::string body = fetchBody(address, tls->caFile);
    auto match = std::find_if(contents.begin(), contents.end(),
                              [&](const auto& kv) { return kv.second == body; });
    ASSERT_NE(match, contents.end()) << address << " came back altered";
    seen.insert(match->first);
  }
  EXPECT_EQ(seen.size(), contents.size());

  // A stored file's address as a URL item: fetched, then stored again.
  std::string again = printed.front();
  auto url = run({again});
  ASSERT_EQ(splitLines(url.out).size(), 1u) << url.out;
  EXPECT_TRUE(std::regex_search(url.out, std::regex("/files/ravlo-upload-[0-9]+-"))) << url.out;
  EXPECT_EQ(fetchBody(splitLines(url.out)[0], tls->caFile), fetchBody(again, tls->caFile));
}

TEST_P(ReferenceTest, ListDeleteAndPick) {
  std::vector<std::string> files;
  for (int i = 0; i < 100; i++) files.push_back(dir.write(format("f%03d.txt", i), "x"));
  auto up = run(files);
  ASSERT_EQ(splitLines(up.out).size(), 100u) << up.out;
  service.awaitListed(100);

  auto list = run({"list"}, "n\nn\n");
  for (std::string header :
       {"共 100 个文件，第 1/3 页:", "共 100 个文件，第 2/3 页:", "共 100 个文件，第 3/3 页:"})
    EXPECT_NE(list.out.find(header), std::string::npos) << header;
  EXPECT_NE(list.out.find(" 100  f"), std::string::npos) << "the last file is numbered 100";

  auto del = run({"delete", "f000.txt", "f001.txt", "nope.txt"});
  EXPECT_EQ(sortedLines(del.out), (Lines{"f000.txt", "f001.txt", "文件不存在"}));
  service.awaitListed(98);

  // Pick the first two of the listing and confirm.
  auto pick = run({"delete"}, "1 2\nd\ny\n");
  EXPECT_NE(pick.out.find("将删除以下 2 个文件:"), std::string::npos) << pick.out;
  service.awaitListed(96);
  auto after = run({"list"}, "");
  EXPECT_NE(after.out.find("共 96 个文件"), std::string::npos) << after.out;
}

// With the most transfers in flight every file is stored once, whole, under
// its own name.
TEST_P(ReferenceTest, ThirtyTwoTransfersStoreEveryFileOnce) {
  std::vector<std::string> files;
  for (int i = 0; i < 300; i++)
    files.push_back(dir.write(format("t/f%03d.txt", i), format("%d", i)));
  auto r =
      runProgram({dir.path + "/t"},
                 service.clientEnv({{"SSL_CERT_FILE", tls->caFile}, {"RAVLO_TRANSFERS", "32"}}));
  Lines printed = sortedLines(r.out);
  ASSERT_EQ(printed.size(), 300u) << r.out;
  for (int i = 0; i < 300; i++) {
    EXPECT_EQ(printed[i], service.url + format("/files/f%03d.txt", i));
  }
  EXPECT_EQ(fetchBody(printed[299], tls->caFile), "299");
  EXPECT_EQ(service.holdings().size(), 300u) << "nothing stored twice or left over";
}

INSTANTIATE_TEST_SUITE_P(Transports, ReferenceTest,
                         ::testing::Values(ReferenceCase{"Http", false, Backend::kLocal},
                                           ReferenceCase{"Https", true, Backend::kLocal},
                                           ReferenceCase{"SharedBehindBalancer", false,
                                                         Backend::kShared}),
                         [](const auto& info) { return info.param.name; });

TEST(ReferenceTls, UntrustedCertificateIsRefused) {
  TempDir certs;
  TestCertificates tls = makeTestCertificates(certs.path);
  ReferenceService service;
  service.start(Backend::kLocal, &tls);
  TempDir dir;
  const std::string file = dir.write("a.txt", "a");
  auto r = runProgram({file}, {{"UPLOAD_IP", service.url}, {"SSL_CERT_FILE", ""}});
  EXPECT_EQ(r.out, "请求失败: Post \"" + service.url +
                       "/file-server\": " + std::string(kUntrustedCause) + "\n");
  // The same upload with the CA trusted is stored.
  r = runProgram({file}, {{"UPLOAD_IP", service.url}, {"SSL_CERT_FILE", tls.caFile}});
  EXPECT_EQ(r.out, service.url + "/files/a.txt\n");
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// SSL_CERT_FILE adds to the system's roots: the service's private CA and a
// CA of the system's store (put there in a mount namespace of the run's
// own) both hold in one run.
TEST(ReferenceTls, ExtraCertificatesAddToTheSystemRoots) {
  const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (runProcess("/usr/bin/unshare", {"unshare", "-m", "true"}).status != 0 ||
      !std::filesystem::exists(bundle)) {
    GTEST_SKIP() << "no private mount namespace or no system bundle";
  }
  TempDir certsA, certsB;
  TestCertificates privateCA = makeTestCertificates(certsA.path);
  TestCertificates systemCA = makeTestCertificates(certsB.path);
  ReferenceService service;
  service.start(Backend::kLocal, &privateCA);
  FakeService site({.certFile = systemCA.certFile, .keyFile = systemCA.keyFile});
  site.setResponder(
      [](const Received&) { return Answer{.body = "logo", .contentType = "image/png"}; });
  TempDir dir;
  const std::string roots = dir.write("roots.pem", fileText(bundle) + fileText(systemCA.caFile));
  const std::string script =
      "mount --bind '" + roots + "' " + bundle + " && exec '" + RAVLO_BINARY + "' \"$@\"";
  auto run = [&](const std::string& certFile) {
    return runProcess(
        "/usr/bin/unshare", {"unshare", "-m", "sh", "-c", script, "sh", site.url("/logo.png")},
        {{"UPLOAD_IP", service.url}, {"SSL_CERT_FILE", certFile}, {"TMPDIR", dir.path}});
  };
  ProcessResult r = run(privateCA.caFile);
  EXPECT_TRUE(r.out.starts_with(service.url + "/files/ravlo-upload-")) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("logo.png\n")) << r.out;
  // Without the extra file only the service fails.
  r = run("");
  EXPECT_TRUE(r.out.starts_with("请求失败: Post \"" + service.url + "/file-server\": ")) << r.out;
}

// Resumable uploads against the reference service's route, on both storage
// choices: behind the load balancer, requests of one upload go to either
// instance.
class ResumableReference : public ::testing::TestWithParam<Backend> {};

// An upload left by an earlier run is made here (created, partly or wholly
// sent, its record written as the program writes it), and the program
// continues it.
TEST_P(ResumableReference, ContinuesUploadsLeftByEarlierRuns) {
  std::string content;
  for (std::int64_t i = 0; content.size() < (3 << 20); i++)
    content += std::to_string(i * 7919) + ",";
  const struct {
    const char* what;
    std::size_t sentBefore;  // by the earlier run
    bool expired;            // the upload is gone from the service
    std::int64_t resumed;    // -1: none
  } cases[] = {
      {"half sent", content.size() / 2, false, static_cast<std::int64_t>(content.size() / 2)},
      {"all sent, last reply lost", content.size(), false,
       static_cast<std::int64_t>(content.size())},
      {"expired", content.size() / 2, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReferenceService service;
    service.start(GetParam());
    if (HasFatalFailure() || IsSkipped()) return;
    TempDir dir;
    const std::string file = dir.write("大 file.bin", content);
    const Service client = newService({.ip = service.url});
    const net::Header tus{"Tus-Resumable", "1.0.0"};
    net::BodySource none;
    none.read = [](char*, std::size_t) -> Result<std::size_t> { return std::size_t{0}; };
    none.rewind = []() -> Status { return Ok{}; };
    auto made = doRequestAt(client, "POST", creationURL(client), &none,
                            {tus,
                             {"Upload-Length", std::to_string(content.size())},
                             {"Upload-Metadata", uploadMetadata("大 file.bin")}},
                            kMaxActionReply, {});
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->status, 201) << made->body;
    std::string location;
    for (const auto& [name, value] : made->headers) {
      if (equalFoldASCII(name, "Location")) location = value;
    }
    auto at = net::resolveReference(*net::parseURL(made->url), location);
    ASSERT_TRUE(at);
    location = net::toString(*at);

    std::size_t pos = 0;
    net::BodySource part;
    part.length = c.sentBefore;
    part.read = [&](char* buf, std::size_t n) -> Result<std::size_t> {
      n = std::min(n, c.sentBefore - pos);
      std::memcpy(buf, content.data() + pos, n);
      pos += n;
      return n;
    };
    part.rewind = [&]() -> Status { return pos = 0, Ok{}; };
    auto sent = doRequestAt(
        client, "PATCH", location, &part,
        {tus, {"Upload-Offset", "0"}, {"Content-Type", "application/offset+octet-stream"}},
        kMaxActionReply, {});
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ(sent->status, 204) << sent->body;
    if (c.expired) {
      auto gone = doRequestAt(client, "DELETE", location, nullptr, {tus}, kMaxActionReply, {});
      ASSERT_TRUE(gone && gone->status == 204);
    }

    const std::string state = dir.path + "/state";
    const std::string abs = *os::absolutePath(file);
    auto stamp = os::fileStamp(*os::openRead(file));
    ASSERT_TRUE(stamp);
    ASSERT_TRUE(saveRecord(state + "/ravlo-upload",
                           {client.url, abs, content.size(), stamp->modified, location, 0}));

    auto r = runProgram({file}, service.clientEnv({{"RAVLO_RESUMABLE_MIN", "1024"},
                                                   {"XDG_STATE_HOME", state},
                                                   {"RAVLO_OUTPUT", "json"}}));
    EXPECT_NE(r.out.find(R"("ok":true,"url":")" + service.url + "/files/%E5%A4%A7%20file.bin\""),
              std::string::npos)
        << r.out << r.err;
    if (c.resumed >= 0) {
      EXPECT_NE(r.out.find(format(R"("resumed":%d)", c.resumed)), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("resumed"), std::string::npos) << r.out;
    }
    // Verified against the service's digest, and stored whole.
    EXPECT_NE(r.out.find(R"("sha256":")"), std::string::npos) << r.out;
    EXPECT_TRUE(fetchBody(service.url + "/files/%E5%A4%A7%20file.bin", "") == content);
    EXPECT_TRUE(std::filesystem::is_empty(state + "/ravlo-upload"));
  }
}

// Against the reference service, a large file goes up resumably and is
// verified; the listing then carries the size and the digest.
TEST_P(ResumableReference, VerifiedUploadAndListing) {
  ReferenceService service;
  service.start(GetParam());
  if (HasFatalFailure() || IsSkipped()) return;
  TempDir dir;
  const std::string file = dir.write("big.bin", std::string(2 << 20, 'x'));
  auto r = runProgram({file}, service.clientEnv({{"RAVLO_RESUMABLE_MIN", "1024"},
                                                 {"XDG_STATE_HOME", dir.path + "/state"},
                                                 {"RAVLO_OUTPUT", "json"}}));
  EXPECT_NE(r.out.find(R"("sha256":")"), std::string::npos) << r.out << r.err;
  service.awaitListed(1);
  auto list = runProgram({"list"}, service.clientEnv({{"RAVLO_OUTPUT", "json"}}));
  EXPECT_NE(list.out.find(R"("bytes":2097152)"), std::string::npos) << list.out;
}

INSTANTIATE_TEST_SUITE_P(Storage, ResumableReference,
                         ::testing::Values(Backend::kLocal, Backend::kShared), backendName);

}  // namespace
}  // namespace ravlo::test
