/*
 * Tests the object store client from two sides. The fixture's tests talk to an S3-compatible store
 * named by environment variables: SetUp makes a bucket with a random name, and each test writes
 * its own objects there before reading, listing or deleting them. The fault tests need no such
 * store: they point a client at a loopback server that sends one prepared reply or stays silent,
 * and check the error kind and text that come back. Small helpers make repeatable bodies, hash
 * them and collect what a read hands over.
 */
#include "server/object_store.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "server/hashing.h"

namespace ravlo::server {
namespace {

using namespace std::chrono_literals;

// Serves as both the failure text under CI and the skip text elsewhere, so it has to make sense in
// either place.
constexpr char kHowToStart[] =
    "the object store is not running; start it with\n"
    "  eval \"$(scripts/shared-storage start DIR)\"\n"
    "(scripts/test and CI do)";

constexpr std::size_t kMiB = 1 << 20;

// N bytes of every value, different for each SEED.
std::string pattern(std::size_t n, unsigned seed) {
  // A linear congruential generator on unsigned arithmetic, which wraps modulo 2^32 by definition.
  // The same N and SEED give the same bytes again, and because the seed's multiplier is odd,
  // different seeds start from different states.
  std::string out(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the state. The low bits of such a generator repeat quickly (the
    // lowest one merely alternates), while these repeat after 2^24 steps, more than the 6 MiB of
    // the largest body here.
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// Gives the raw digest that ObjectBody expects, not text. Tests that compare digests put both
// through hexText first, to keep a failure message readable.
std::string sha256(std::string_view bytes) {
  Hasher hasher = newHasher();
  hashData(hasher, bytes);
  return finishHash(hasher);
}

// The bytes getObject hands over, collected.
Result<std::string> readAll(ObjectStore& store, const std::string& key, std::uint64_t offset = 0,
                            std::optional<std::uint64_t> length = std::nullopt) {
  std::string out;
  // The sink accepts every piece, so an error from this read comes from the client or the store
  // and not from the collecting.
  auto got = store.getObject(key, offset, length, [&](std::string_view piece) {
    out += piece;
    return Status(Ok{});
  });
  // Passes the error on with its kind, which callers check. Bytes collected before the failure are
  // dropped, so a caller can't take a partial read for a whole one.
  if (!got) return std::move(got).takeError();
  return out;
}

// A client of the store the test run started (scripts/shared-storage), on a
// bucket of its own.
class ObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* endpoint = std::getenv("RAVLO_TEST_S3_ENDPOINT");
    const char* credentialsFile = std::getenv("RAVLO_TEST_S3_CREDENTIALS");
    const char* region = std::getenv("RAVLO_TEST_S3_REGION");
    // The endpoint and the credentials file are required; the region is optional and otherwise
    // keeps the default from ObjectStoreSettings. Under CI a missing store is a failure, since a
    // skip there could pass unnoticed. Both macros return from SetUp, and GoogleTest then doesn't
    // run the test body, so no test sees a null store_.
    if (endpoint == nullptr || credentialsFile == nullptr) {
      if (std::getenv("CI") != nullptr) FAIL() << kHowToStart;
      GTEST_SKIP() << kHowToStart;
    }
    auto credentials = loadObjectCredentials(credentialsFile);
    ASSERT_TRUE(credentials) << credentials.error();
    credentials_ = *credentials;
    settings_.endpoint = endpoint;
    if (region != nullptr) settings_.region = region;
    // Eight random bytes make 16 hex digits, so tests and runs that share a store don't meet in
    // one bucket. The tests rely on this: some list a prefix, or the whole bucket, and expect to
    // find only their own objects.
    settings_.bucket = "ravlo-test-" + hexText(secureRandomBytes(8));
    // The client keeps its own constant copy of the settings, so endpoint, region and bucket must
    // all be filled in before this line.
    store_ = std::make_unique<ObjectStore>(settings_, credentials_);
    auto made = store_->ensureBucket();
    ASSERT_TRUE(made) << made.error();
  }

  // Another client of the same store, on BUCKET with CREDENTIALS.
  std::unique_ptr<ObjectStore> client(const std::string& bucket,
                                      const ObjectCredentials& credentials) {
    // Copies the fixture's settings and changes only the bucket. The bucket isn't created, which
    // lets a test name one that doesn't exist.
    ObjectStoreSettings settings = settings_;
    settings.bucket = bucket;
    return std::make_unique<ObjectStore>(settings, credentials);
  }

  ObjectStoreSettings settings_;
  ObjectCredentials credentials_;
  std::unique_ptr<ObjectStore> store_;
};

TEST_F(ObjectStoreTest, StoresReadsRangesAndDeletes) {
  ObjectStore& store = *store_;
  ASSERT_TRUE(store.ensureBucket());  // once more: it is there

  const std::string body = pattern(100000, 1);
  // The space, the plus sign and the non-ASCII letter each need care in a URL path. The signature
  // covers the path too, so an encoding that differs between the request and its signature would
  // be refused.
  auto put = store.putObject("files/a b+é", {body, sha256(body)});
  ASSERT_TRUE(put) << put.error();
  ASSERT_TRUE(store.putObject("files/empty", {"", ""}));  // digest worked out by the client
  // The digest is signed, and the store holds the body to it.
  auto altered = store.putObject("files/altered", {body, sha256("other")});
  ASSERT_FALSE(altered);
  EXPECT_EQ(altered.errorKind(), ErrorKind::kOther) << altered.error();
  // The refused body must not have been stored under its key either.
  EXPECT_FALSE(store.headObject("files/altered"));

  auto info = store.headObject("files/a b+é");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->size, body.size());
  EXPECT_FALSE(info->etag.empty());
  // The store's clock may differ from this machine's, so a day on either side is allowed. The
  // check is there to catch a date that was parsed wrongly.
  const auto now = std::chrono::system_clock::now();
  EXPECT_LT(info->modified, now + 24h);
  EXPECT_GT(info->modified, now - 24h);

  struct Range {
    std::uint64_t offset;
    std::optional<std::uint64_t> length;
    std::size_t wantedOffset, wantedLength;
  };
  // The offsets refer to a body of 100000 bytes, whose last byte is at 99999. Asking for 100 bytes
  // from 99990 therefore yields the last 10.
  const Range ranges[] = {
      {0, std::nullopt, 0, body.size()},
      {0, 1, 0, 1},
      {12345, 1000, 12345, 1000},
      {99999, std::nullopt, 99999, 1},
      {99990, 100, 99990, 10},  // past the end: what there is
      {5, 0, 5, 0},             // nothing asked, nothing sent
  };
  for (const Range& r : ranges) {
    // A range without a length shows as "+0" in the trace, just like one with a length of 0; the
    // offset tells them apart.
    SCOPED_TRACE(testing::Message() << r.offset << "+" << r.length.value_or(0));
    auto got = readAll(store, "files/a b+é", r.offset, r.length);
    ASSERT_TRUE(got) << got.error();
    // Compares inside EXPECT_TRUE so that a mismatch prints the size received and not up to 100000
    // binary bytes.
    EXPECT_TRUE(*got == body.substr(r.wantedOffset, r.wantedLength)) << got->size();
  }
  auto empty = readAll(store, "files/empty");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");
  // Offset 100000 is one past the last byte, so no byte can satisfy the range and the read is an
  // error. The empty object above, read whole from offset 0, succeeds with no bytes.
  auto beyond = readAll(store, "files/a b+é", body.size(), 1);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.errorKind(), ErrorKind::kOther) << beyond.error();

  // The sink's failure ends the read and is its result.
  int pieces = 0;
  auto stopped = store.getObject("files/a b+é", 0, std::nullopt, [&](std::string_view) {
    ++pieces;
    return Status(Error{"sink full", ErrorKind::kAborted});
  });
  // The caller must get the sink's own text and kind, not a general transfer error. A count of one
  // piece shows that the sink isn't called again once it has failed.
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "sink full");
  EXPECT_EQ(stopped.errorKind(), ErrorKind::kAborted);
  EXPECT_EQ(pieces, 1);

  ASSERT_TRUE(store.deleteObject("files/a b+é"));
  auto gone = store.headObject("files/a b+é");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.errorKind(), ErrorKind::kNotFound) << gone.error();
  auto unread = readAll(store, "files/a b+é");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.errorKind(), ErrorKind::kNotFound) << unread.error();
  auto again = store.deleteObject("files/a b+é");
  EXPECT_TRUE(again) << again.error();
}

TEST_F(ObjectStoreTest, MultipartUploadsOfSeveralParts) {
  ObjectStore& store = *store_;
  // The first two parts have exactly the 5 MiB minimum; the last one may be smaller. Different
  // seeds make parts joined in the wrong order show up in the digest below.
  const std::string parts[] = {pattern(5 * kMiB, 2), pattern(5 * kMiB, 3), pattern(1234, 4)};
  auto id = store.createMultipart("big/one");
  ASSERT_TRUE(id) << id.error();

  // Parts may go up in any order; the list that completes them is in order.
  std::vector<UploadedPart> uploaded(3);
  for (int number : {2, 1, 3}) {
    const std::string& bytes = parts[number - 1];
    // Part 2 brings its digest and the others leave it empty, so both ways of signing a part's
    // body are used.
    auto etag = store.uploadPart("big/one", *id, number,
                                 {bytes, number == 2 ? sha256(bytes) : std::string()});
    ASSERT_TRUE(etag) << etag.error();
    // The slot follows the part number and not the order of sending: part 2 goes up first but
    // lands at index 1, which keeps the list in ascending order for the completion.
    uploaded[static_cast<std::size_t>(number - 1)] = {number, *etag};
  }
  auto unfinished = store.listMultipartUploads("big/");
  ASSERT_TRUE(unfinished) << unfinished.error();
  ASSERT_EQ(unfinished->size(), 1u);
  EXPECT_EQ((*unfinished)[0].key, "big/one");
  EXPECT_EQ((*unfinished)[0].uploadId, *id);
  EXPECT_GT((*unfinished)[0].initiated, std::chrono::system_clock::now() - 24h);

  auto completed = store.completeMultipart("big/one", *id, uploaded);
  ASSERT_TRUE(completed) << completed.error();
  const std::string whole = parts[0] + parts[1] + parts[2];
  auto info = store.headObject("big/one");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->size, whole.size());
  auto back = readAll(store, "big/one");
  ASSERT_TRUE(back) << back.error();
  // Digests are compared so that a failure prints two short hex strings and not two bodies of
  // 10486994 bytes.
  EXPECT_EQ(hexText(sha256(*back)), hexText(sha256(whole)));
  // A range across the seam of two parts.
  auto seam = readAll(store, "big/one", 5 * kMiB - 10, 20);
  ASSERT_TRUE(seam) << seam.error();
  EXPECT_TRUE(*seam == whole.substr(5 * kMiB - 10, 20));
  // Completing an upload takes it off the list of unfinished ones.
  unfinished = store.listMultipartUploads("big/");
  ASSERT_TRUE(unfinished) << unfinished.error();
  EXPECT_TRUE(unfinished->empty());
}

// Parts made by the store from objects it holds, beside a part sent as
// bytes.
TEST_F(ObjectStoreTest, PartsCopiedByTheStore) {
  ObjectStore& store = *store_;
  // The two copied sources become parts that aren't last, so each must reach the 5 MiB minimum;
  // only the tail, sent as bytes, may be short.
  const std::string first = pattern(6 * kMiB, 6), second = pattern(5 * kMiB, 7),
                    tail = pattern(1000, 8);
  ASSERT_TRUE(store.putObject("pieces/a", {first, ""}));
  ASSERT_TRUE(store.putObject("pieces/b", {second, ""}));
  auto id = store.createMultipart("files/joined");
  ASSERT_TRUE(id) << id.error();
  auto one = store.copyPart("files/joined", *id, 1, "pieces/a");
  ASSERT_TRUE(one) << one.error();
  auto two = store.copyPart("files/joined", *id, 2, "pieces/b");
  ASSERT_TRUE(two) << two.error();
  auto three = store.uploadPart("files/joined", *id, 3, {tail, ""});
  ASSERT_TRUE(three) << three.error();
  auto completed =
      store.completeMultipart("files/joined", *id, {{1, *one}, {2, *two}, {3, *three}});
  ASSERT_TRUE(completed) << completed.error();
  auto back = readAll(store, "files/joined");
  ASSERT_TRUE(back) << back.error();
  const std::string wanted = first + second + tail;
  EXPECT_EQ(back->size(), wanted.size());
  EXPECT_EQ(hexText(sha256(*back)), hexText(sha256(wanted)));

  // A source that is not there.
  auto other = store.createMultipart("files/none");
  ASSERT_TRUE(other) << other.error();
  auto missing = store.copyPart("files/none", *other, 1, "pieces/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.errorKind(), ErrorKind::kNotFound) << missing.error();
  // A failed copy leaves the upload open, so it can still be aborted, and the test leaves no
  // unfinished upload behind.
  EXPECT_TRUE(store.abortMultipart("files/none", *other));
}

TEST_F(ObjectStoreTest, MultipartRulesAndAbort) {
  ObjectStore& store = *store_;
  auto id = store.createMultipart("small/parts");
  ASSERT_TRUE(id) << id.error();
  // Every part but the last must be of 5 MiB at least, as on S3.
  const std::string first = pattern(kMiB, 5);
  // The store accepts a 1 MiB part at this point, because it can't know yet whether the part will
  // be the last. The size rule is applied at completion.
  auto one = store.uploadPart("small/parts", *id, 1, {first, ""});
  auto two = store.uploadPart("small/parts", *id, 2, {"x", ""});
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(two) << two.error();
  auto refused = store.completeMultipart("small/parts", *id, {{1, *one}, {2, *two}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.errorKind(), ErrorKind::kOther) << refused.error();
  EXPECT_NE(refused.error().find("EntityTooSmall"), std::string::npos) << refused.error();

  // The refused completion didn't end the upload, so this abort succeeds. Afterwards the upload id
  // is unknown to the store, and a second abort or a late part gives kNotFound.
  auto aborted = store.abortMultipart("small/parts", *id);
  ASSERT_TRUE(aborted) << aborted.error();
  auto unfinished = store.listMultipartUploads("small/");
  ASSERT_TRUE(unfinished) << unfinished.error();
  EXPECT_TRUE(unfinished->empty());
  auto twice = store.abortMultipart("small/parts", *id);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.errorKind(), ErrorKind::kNotFound) << twice.error();
  auto late = store.uploadPart("small/parts", *id, 3, {"y", ""});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.errorKind(), ErrorKind::kNotFound) << late.error();
  EXPECT_FALSE(store.headObject("small/parts"));
}

TEST_F(ObjectStoreTest, ListsByPrefixPageByPage) {
  ObjectStore& store = *store_;
  const std::vector<std::string> keys = {"list/a", "list/b", "list/c/d", "list/e", "list/f"};
  // Each object holds its own key as its content, so the listing can be checked for the right size
  // without a table: "list/a" must have 6 bytes.
  for (const std::string& key : keys) ASSERT_TRUE(store.putObject(key, {key, ""}));
  ASSERT_TRUE(store.putObject("other/x", {"x", ""}));

  std::vector<std::string> listed;
  std::string continuation;
  int pages = 0;
  do {
    auto page = store.listObjects("list/", continuation, 2);
    ASSERT_TRUE(page) << page.error();
    ASSERT_LE(page->objects.size(), 2u);
    for (const ObjectInfo& o : page->objects) {
      listed.push_back(o.key);
      EXPECT_EQ(o.size, o.key.size());
      EXPECT_FALSE(o.etag.empty());
      EXPECT_GT(o.modified, std::chrono::system_clock::now() - 24h);
    }
    continuation = page->continuation;
    // Stops the loop if the continuation never becomes empty. Five keys at two a page come as 2, 2
    // and 1, so three pages are expected.
    ASSERT_LT(++pages, 10);
  } while (!continuation.empty());
  EXPECT_EQ(listed, keys);
  EXPECT_EQ(pages, 3);

  auto none = store.listObjects("nothing/", "");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->objects.empty());
  EXPECT_TRUE(none->continuation.empty());
}

TEST_F(ObjectStoreTest, RefusedCredentialsAndMissingBuckets) {
  ASSERT_TRUE(store_->putObject("k", {"v", ""}));
  const ObjectCredentials wrongSecret{credentials_.accessKeyId, "not-the-secret"};
  // Here the secret is right and the key id is unknown. The test expects the same error code from
  // the store as for a wrong secret.
  const ObjectCredentials unknownKey{"nobody:here", credentials_.secretAccessKey};
  struct Case {
    ObjectCredentials credentials;
    const char* code;
  };
  for (const Case& c :
       {Case{wrongSecret, "SignatureDoesNotMatch"}, Case{unknownKey, "SignatureDoesNotMatch"}}) {
    SCOPED_TRACE(c.code);
    auto refused = client(settings_.bucket, c.credentials);
    auto got = readAll(*refused, "k");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.errorKind(), ErrorKind::kOther);
    EXPECT_NE(got.error().find(c.code), std::string::npos) << got.error();
    auto made = refused->ensureBucket();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.errorKind(), ErrorKind::kOther) << made.error();
    // Error texts may end up in logs, so neither the real secret nor the wrong one may appear in
    // them.
    for (const std::string& text : {got.error(), made.error()}) {
      EXPECT_EQ(text.find(credentials_.secretAccessKey), std::string::npos) << text;
      EXPECT_EQ(text.find("not-the-secret"), std::string::npos) << text;
    }
    // New credentials take effect on the next call.
    refused->setCredentials(credentials_);
    auto now = readAll(*refused, "k");
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(*now, "v");
  }

  auto missing = client("ravlo-missing-" + hexText(secureRandomBytes(8)), credentials_);
  // A reply to a HEAD request has no body and so no error document; the kind has to come from the
  // status alone.
  auto head = missing->headObject("k");
  ASSERT_FALSE(head);
  EXPECT_EQ(head.errorKind(), ErrorKind::kNotFound) << head.error();
  auto got = readAll(*missing, "k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.errorKind(), ErrorKind::kNotFound) << got.error();
  // Unlike a missing key, a missing bucket is no success for a delete.
  auto deleted = missing->deleteObject("k");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.errorKind(), ErrorKind::kNotFound) << deleted.error();
  auto listed = missing->listObjects("", "");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.errorKind(), ErrorKind::kNotFound) << listed.error();
}

// Calls on several threads at once, on one client whose credentials are
// replaced all the while.
class ObjectStoreConcurrency : public ObjectStoreTest {};

TEST_F(ObjectStoreConcurrency, CallsOnManyThreadsWhileCredentialsChange) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  // Counts the threads still at work. The main thread keeps replacing the credentials until it
  // reaches zero, so the replacements overlap the calls.
  std::atomic<int> running = kThreads;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // T is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; i++) {
        const std::string key = "t" + std::to_string(t) + "/" + std::to_string(i);
        // Seeds and keys differ for every thread and round (thread 1, round 3 has seed 103 and
        // 20003 bytes), so a reply that reached the wrong call would show as a mismatch.
        const std::string body = pattern(20000 + static_cast<std::size_t>(i), t * 100 + i);
        // A failed put is turned into an error result, so the single condition below covers the
        // put, the read, the comparison and the delete.
        auto back = store_->putObject(key, {body, ""}) ? readAll(*store_, key)
                                                       : Result<std::string>(Error{"put"});
        if (!back || *back != body || !store_->deleteObject(key)) failures++;
      }
      running--;
    });
  }
  while (running > 0) store_->setCredentials(credentials_);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // Each successful round deleted its object and the bucket was new, so nothing may be left in it.
  auto left = store_->listObjects("", "");
  ASSERT_TRUE(left) << left.error();
  EXPECT_TRUE(left->objects.empty());
}

// A loopback server that answers every request with one canned reply, or
// never answers.
class CannedServer {
 public:
  // The port in the zeroed address is 0, which lets the system pick a free one; getsockname then
  // reads it back. The socket is listening before the constructor returns, so a client can connect
  // at once. The thread starts last, when the members it uses are set.
  explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "listen: " << std::strerror(errno);
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    // The order matters: the descriptor is closed only after the join, because its number could
    // otherwise be reused while serve still passes it to accept4.
    shutdown(fd_, SHUT_RDWR);  // wakes accept
    thread_.join();
    close(fd_);
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Runs on thread_ and handles one connection at a time, with one request on each. It ends when
  // accept4 fails, which is how the destructor stops it.
  void serve() {
    for (;;) {
      const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      // The head and the body it announces, then the reply; none when there
      // is none, and the connection is held until the client drops it.
      std::string request;
      char buf[4096];
      // Stays npos until the blank line that ends the head has arrived, since the total length
      // isn't known before that.
      std::size_t need = std::string::npos;
      while (need == std::string::npos || request.size() < need) {
        const ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
        const std::size_t end = request.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
          const std::size_t at = request.find("Content-Length: ");
          // The total is the head, its four-byte end mark and the announced body: a mark at 296
          // with "Content-Length: 1" gives 301. The name with its colon and space is 16 characters
          // long, so the number starts at at + 16, and stoul stops at the line end. A match beyond
          // the head belongs to the body and isn't counted.
          need = end + 4 +
                 (at != std::string::npos && at < end ? std::stoul(request.substr(at + 16)) : 0);
        }
      }
      if (!reply_.empty()) {
        // MSG_NOSIGNAL turns a write to a connection the client has closed into an error;
        // otherwise SIGPIPE could end the whole test run.
        send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      } else {
        while (recv(conn, buf, sizeof buf, 0) > 0) {
        }
      }
      close(conn);
    }
  }

  // Empty means that requests are read but not answered.
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string httpReply(const char* status, const std::string& body) {
  // The length is taken from BODY, and "Connection: close" matches what serve does after each
  // reply, so the client knows not to use the connection again.
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string errorDocument(const char* code) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>") + code +
         "</Code><Message>said the store</Message></Error>";
}

TEST(ObjectStoreFaults, KindsOfFailure) {
  const ObjectCredentials credentials{"id", "secret"};
  auto complete = [](ObjectStore& store) {
    // The upload id and the ETag are made up; the canned server looks only at a request's length.
    return store.completeMultipart("k", "u", {{1, "\"e\""}});
  };
  auto put = [](ObjectStore& store) { return store.putObject("k", {"v", ""}); };
  struct Case {
    const char* name;
    std::string reply;
    std::function<Status(ObjectStore&)> call;
    ErrorKind kind;
    const char* text;
  };
  // TEXT need only occur somewhere in the error. The put cases take their kind from the HTTP
  // status. The completion cases arrive with status 200, so the kind comes from the document:
  // InternalError is kUnavailable, InvalidPart is kOther. Blanks precede their XML declaration,
  // which XML allows only at the very start, so the client has to get past them.
  const Case cases[] = {
      {"server error", httpReply("500 Internal Server Error", errorDocument("InternalError")), put,
       ErrorKind::kUnavailable, "HTTP 500 InternalError: said the store"},
      {"slow down", httpReply("503 Slow Down", errorDocument("SlowDown")), put,
       ErrorKind::kUnavailable, "HTTP 503 SlowDown"},
      {"not found", httpReply("404 Not Found", errorDocument("NoSuchBucket")), put,
       ErrorKind::kNotFound, "HTTP 404 NoSuchBucket"},
      {"refused", httpReply("403 Forbidden", errorDocument("AccessDenied")), put, ErrorKind::kOther,
       "HTTP 403 AccessDenied"},
      {"no document", httpReply("502 Bad Gateway", "<html>gateway</html>"), put,
       ErrorKind::kUnavailable, "HTTP 502"},
      // Success in the status, the failure in the document that follows.
      {"completion failed later", httpReply("200 OK", "   \n" + errorDocument("InternalError")),
       complete, ErrorKind::kUnavailable, "InternalError: said the store"},
      {"completion refused later", httpReply("200 OK", "\n" + errorDocument("InvalidPart")),
       complete, ErrorKind::kOther, "InvalidPart"},
      {"completion garbled", httpReply("200 OK", "<CompleteMultipartUpl"), complete,
       ErrorKind::kOther, "XML:"},
      {"silent", "", put, ErrorKind::kUnavailable, "object store: put k: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.reply);
    // The 1 is the idle timeout in seconds, which ends the silent case quickly. The store is
    // declared after the server and so destroyed first, before the server waits for its thread.
    ObjectStore store({server.endpoint(), "bucket", "us-east-1", 10, 1, 4}, credentials);
    auto got = c.call(store);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.errorKind(), c.kind) << got.error();
    EXPECT_NE(got.error().find(c.text), std::string::npos) << got.error();
  }

  // Nothing listens on a port that is bound and not listening: refused.
  const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 reserves a free port, and while HELD stays open without listening,
  // connections to that port are refused.
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ObjectStore closed({"http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "bucket"},
                     credentials);
  auto refused = closed.headObject("k");
  // Closed only after the call, so no other process can take the port meanwhile, and before the
  // assertion, which would return from the test and leave the descriptor open.
  close(held);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.errorKind(), ErrorKind::kUnavailable) << refused.error();
}

}  // namespace
}  // namespace ravlo::server
