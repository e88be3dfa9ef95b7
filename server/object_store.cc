/*
 * Talks to an S3-compatible store over libcurl. Each operation describes its request as an
 * ObjectCall; exchange() signs and sends it and returns the reply, and the helpers turn a bad
 * status or an Error document into an Error whose kind tells "not found" and "unavailable" apart
 * from other failures. Replies are held in memory and parsed as XML, except that a successful read
 * streams into the caller's sink. The credentials and the pool of idle curl handles are shared
 * between calls under one mutex, which is not held during a transfer.
 */
#include "server/object_store.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <utility>

#include "base/ascii.h"
#include "server/hashing.h"
#include "server/object_xml.h"

namespace ravlo::server {

// One request, as an operation describes it to exchange(). The body is a view and the sink a
// pointer, so what they refer to must live until exchange() returns.
struct ObjectCall {
  const char* method = "GET";
  std::string what;  // what the call does, for its errors: "put KEY"
  std::string key;   // "" for the bucket itself
  // The query's names and values as they are; sent escaped, in name order,
  // which is the order the signature takes them in.
  std::map<std::string, std::string> query;
  std::vector<std::string> headers;  // "Name: value"
  // Unset means no body at all; an empty view still sends a body, of length zero.
  std::optional<std::string_view> body;
  // Used only when it is the raw 32-byte digest; with any other length exchange() hashes the body
  // itself.
  std::string bodySha256;  // the body's digest when the caller has it
  // A read: the bytes of a successful reply go to SINK, cut to the range.
  const ObjectSink* sink = nullptr;
  // These two only tell onBody what to pass on; the Range header is added separately by getObject.
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;
};

// What came back from the store; the status stays 0 until a status line has been read.
struct ObjectReply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // unless it went to the call's sink

  // Header names are compared without regard to case and the first match wins. A missing header
  // gives "", so callers can't tell it from an empty one.
  std::string header(std::string_view name) const {
    for (const auto& [n, value] : headers) {
      if (equalFoldASCII(n, name)) return value;
    }
    return {};
  }
};

namespace {

// The SHA-256 of no bytes: the payload digest of a request without a body.
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A reply body kept in memory (lists and errors) is at most this long.
constexpr std::size_t kMaxReplyBody = 16 << 20;

// curl's global setup must come before its handles are used; call_once makes stores that are
// constructed at the same time wait for a single run.
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// PATH with each "/"-separated segment escaped as the signature wants.
std::string escapePath(std::string_view path) {
  std::string out;
  // A flag rather than a test for empty output, because a leading "/" makes the first segment
  // empty and must still be written: "/b/x y" becomes "/b/x%20y".
  bool first = true;
  for (std::string_view segment : splitOn(path, '/')) {
    if (!first) out += '/';
    first = false;
    out += percentEscape(segment, false);
  }
  return out;
}

std::string queryText(const std::map<std::string, std::string>& query) {
  std::string out;
  // The map iterates in name order, so {prefix: "a/", list-type: "2"} gives
  // "list-type=2&prefix=a%2F".
  for (const auto& [name, value] : query) {
    if (!out.empty()) out += '&';
    out += percentEscape(name, false);
    out += '=';  // also after a name without a value, as the signature has it
    out += percentEscape(value, false);
  }
  return out;
}

// The state of one exchange, shared with curl's callbacks.
struct Exchange {
  const ObjectCall* call = nullptr;
  ObjectReply reply;
  // True once the final reply's head has ended; exchange() reports "no reply" without it.
  bool headDone = false;
  std::uint64_t seen = 0;  // body bytes that have arrived
  // A failure of the caller's sink, kept here because a curl callback can only signal that it
  // stopped.
  std::optional<Error> sinkError;
  bool tooLarge = false;
};

// curl calls this once for each header line, including the status line and the blank line that
// ends a head. Returning anything but the full length would abort the transfer.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t total = size * count;
  std::string_view line = trimSpaceASCII(std::string_view(data, total));
  if (line.starts_with("HTTP/")) {
    // A new head: after an interim reply, the real one.
    ex.reply = ObjectReply{};
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // The three characters after the first space: "HTTP/1.1 206 Partial Content" gives 206. An
      // unreadable status becomes 0, which is not taken as a success.
      ex.reply.status = static_cast<long>(parseDecimal(line.substr(space + 1, 3)).value_or(0));
    }
  } else if (line.empty()) {
    // An interim 1xx head also ends with a blank line but doesn't count as the reply.
    ex.headDone = ex.reply.status >= 200;
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    ex.reply.headers.emplace_back(trimSpaceASCII(line.substr(0, colon)),
                                  trimSpaceASCII(line.substr(colon + 1)));
  }
  return total;
}

// Receives the body in pieces of whatever size curl has. Returning less than the piece's length
// makes curl stop with a write error, so the real cause is first saved in the Exchange.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t total = size * count;
  const std::string_view piece(data, total);
  const ObjectCall& call = *ex.call;
  // Without a sink, or when the status isn't a success, the body is kept in memory, so a store's
  // Error document never reaches the sink as if it were object data.
  if (call.sink == nullptr || ex.reply.status / 100 != 2) {
    if (ex.reply.body.size() + total > kMaxReplyBody) {
      ex.tooLarge = true;
      return 0;
    }
    ex.reply.body.append(piece);
    return total;
  }
  // The part of the body that was asked for: a ranged reply (206) starts at
  // the offset, a whole one (200) at the object's start.
  const std::uint64_t from = ex.reply.status == 206 ? 0 : call.offset;
  const std::uint64_t to =
      call.length ? from + *call.length : std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t begin = ex.seen;
  ex.seen += total;
  // Overlap of this piece with the wanted range, in body positions. For offset 100 and length 50
  // on a 200 reply, a piece covering 80 to 160 gives first 100 and last 150, so 50 bytes are
  // passed on from position 20 of the piece.
  const std::uint64_t first = std::max(begin, from);
  const std::uint64_t last = std::min(ex.seen, to);
  // Bytes outside the range are reported as consumed, so the transfer goes on.
  if (first >= last) return total;
  if (auto ok = (*call.sink)(piece.substr(first - begin, last - first)); !ok) {
    ex.sinkError = std::move(ok).takeError();
    return 0;
  }
  return total;
}

// The kind of a failed exchange with no reply: settings that can never work
// are kOther; the rest (refused, reset, timed out, name not resolved) may
// pass.
ErrorKind transferKind(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return ErrorKind::kOther;
    default:
      return ErrorKind::kUnavailable;
  }
}

// The error code of a store's Error document; "" for any other body.
std::string errorCode(const ObjectReply& reply) {
  auto doc = parseXml(reply.body);
  return doc && doc->name == "Error" ? doc->childText("Code") : std::string();
}

// The one rule of what kind a store's error is: by its status and, where
// the status said success before the store found the failure, its code.
Error storeError(const std::string& what, long status, const XmlElement* doc) {
  // Without a document both texts stay empty and the kind rests on the status alone.
  const std::string code = doc != nullptr ? doc->childText("Code") : std::string();
  const std::string message = doc != nullptr ? doc->childText("Message") : std::string();
  std::string text = "HTTP " + std::to_string(status);
  if (!code.empty()) text += " " + code;
  if (!message.empty()) text += ": " + message;
  // A reply to HEAD has no document to tell why.
  if (status == 403 && code.empty()) text += " (access denied: check the credentials)";
  Error error = fail(what, text);
  // Tested before the not-found case, so a temporary failure wins. A 200 reply whose document says
  // "InternalError" is unavailable too, although its status alone would say success.
  if (status >= 500 || status == 408 || status == 429 || code == "SlowDown" ||
      code == "RequestTimeout" || code == "InternalError" || code == "ServiceUnavailable") {
    error.kind = ErrorKind::kUnavailable;
  } else if (status == 404 || code == "NoSuchKey" || code == "NoSuchBucket" ||
             code == "NoSuchUpload") {
    error.kind = ErrorKind::kNotFound;
  }
  return error;
}

// REPLY when it is a success, else its error.
Result<ObjectReply> checked(const std::string& what, Result<ObjectReply> reply) {
  // A failed exchange passes through unchanged and keeps the kind that exchange() gave it.
  if (!reply || reply->status / 100 == 2) return reply;
  auto doc = parseXml(reply->body);
  return storeError(what, reply->status, doc && doc->name == "Error" ? &*doc : nullptr);
}

// A successful reply's XML document, which must be of the element ROOT. An
// Error document there is a failure the store could only tell once it had
// begun its answer, as when it completes a multipart upload.
Result<XmlElement> replyDocument(const std::string& what, const ObjectReply& reply,
                                 std::string_view root) {
  auto doc = parseXml(reply.body);
  if (!doc) return fail(what, doc.error());
  // Comes before the check of the root, so the store's own code and message are reported instead
  // of an unexpected element.
  if (doc->name == "Error") return storeError(what, reply.status, &*doc);
  if (doc->name != root) return fail(what, "unexpected reply element " + doc->name);
  return doc;
}

std::optional<ObjectTime> timeOf(std::tm tm, std::int64_t nanoseconds) {
  tm.tm_isdst = 0;
  // timegm reads the fields as UTC, whatever the server's time zone is; -1 is its sign of failure.
  const time_t seconds = timegm(&tm);
  if (seconds == static_cast<time_t>(-1)) return std::nullopt;
  return std::chrono::time_point_cast<ObjectTime::duration>(
      std::chrono::system_clock::from_time_t(seconds) + std::chrono::nanoseconds(nanoseconds));
}

// "2026-12-17T22:37:04.123Z", as listings give times.
std::optional<ObjectTime> parseIsoTime(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  // %n stores how many characters were read but isn't counted in the result, so six fields make a
  // full match. For the example above consumed is 19.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6) {
    return std::nullopt;
  }
  // tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::int64_t nanoseconds = 0;
  std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(consumed));
  if (rest.starts_with('.')) {
    // The first digit is worth 100,000,000 ns and each next one a tenth of that: ".123" adds up to
    // 123,000,000. After nine digits the scale is 0 and further digits add nothing.
    std::int64_t scale = 100000000;
    for (rest.remove_prefix(1); !rest.empty() && isDigitASCII(rest.front());
         rest.remove_prefix(1)) {
      nanoseconds += (rest.front() - '0') * scale;
      scale /= 10;
    }
  }
  return timeOf(tm, nanoseconds);
}

// "Thu, 17 Dec 2026 22:37:04 GMT", as Last-Modified gives times.
std::optional<ObjectTime> parseHttpTime(const std::string& text) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::tm tm{};
  char month[4] = {};
  if (std::sscanf(text.c_str(), "%*3s, %2d %3s %4d %2d:%2d:%2d", &tm.tm_mday, month, &tm.tm_year,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
    return std::nullopt;
  }
  const std::size_t at = kMonths.find(month);
  // A name's position is three times its month number, so "Dec" at 33 gives 11. The remainder test
  // refuses a match that straddles two names, such as "anF" at 1.
  if (at == std::string_view::npos || at % 3 != 0) return std::nullopt;
  tm.tm_mon = static_cast<int>(at / 3);
  tm.tm_year -= 1900;
  return timeOf(tm, 0);
}

// A size that can't be read is an error, unlike a time, which the operations just leave unset.
Result<std::uint64_t> sizeOf(const std::string& what, const std::string& text) {
  if (auto size = parseDecimal(text)) return *size;
  return fail(what, "malformed size \"" + text + "\"");
}

// Drops the reply's content for operations that report only success or failure.
Status succeeded(Result<ObjectReply> reply) {
  if (!reply) return std::move(reply).takeError();
  return Ok{};
}

// Also turns a reply with a failure status into an error before the content is dropped.
Status succeeded(const std::string& what, Result<ObjectReply> reply) {
  return succeeded(checked(what, std::move(reply)));
}

}  // namespace

ObjectStore::ObjectStore(ObjectStoreSettings settings, ObjectCredentials credentials)
    : settings_(std::move(settings)),
      credentials_(std::make_shared<const ObjectCredentials>(std::move(credentials))) {
  initOnce();
}

// Frees the idle handles; one that is still lent to a call isn't in the list, so calls must have
// ended by now.
ObjectStore::~ObjectStore() {
  for (void* handle : idle_) curl_easy_cleanup(handle);
}

// Calls already under way keep the old pair through their own shared pointer; calls that start
// later sign with the new one.
void ObjectStore::setCredentials(ObjectCredentials credentials) {
  auto next = std::make_shared<const ObjectCredentials>(std::move(credentials));
  std::lock_guard lock(mutex_);
  credentials_ = std::move(next);
}

void* ObjectStore::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      // The most recently returned handle is taken first, as its connection is the likeliest to be
      // open still.
      void* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  // Created outside the lock; a null result is handled by exchange().
  return curl_easy_init();
}

// Takes back a handle from acquire(). The reset matters for more than tidiness: the options point
// at locals of exchange(), which are gone once it returns.
void ObjectStore::release(void* handle) {
  // The connection stays open for the next call; the options go.
  curl_easy_reset(handle);
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < settings_.maxIdle) {
      idle_.push_back(handle);
      return;
    }
  }
  // The pool is full, so the handle and its connection are closed, without holding the lock.
  curl_easy_cleanup(handle);
}

// Sends one call and waits for its reply. A reply with any final status counts as a result here,
// 404 and 500 included; callers judge it through checked(). Errors from here mean that the
// transfer failed, the sink refused data or the reply was too long to keep.
Result<ObjectReply> ObjectStore::exchange(const ObjectCall& call) {
  std::shared_ptr<const ObjectCredentials> credentials;
  {
    // Takes a snapshot of the pair, so a change of credentials in mid-call can't free or mix the
    // strings in use.
    std::lock_guard lock(mutex_);
    credentials = credentials_;
  }
  std::string url = settings_.endpoint;
  while (url.ends_with('/')) url.pop_back();
  // The bucket goes into the path, not the host name: bucket "b" and key "x/y z" give
  // "/b/x/y%20z". Slashes at the end of the endpoint were removed above, so none is doubled.
  url += escapePath("/" + settings_.bucket);
  if (!call.key.empty()) url += escapePath("/" + call.key);
  if (!call.query.empty()) url += "?" + queryText(call.query);

  // The payload's digest is signed; curl's signing takes it from this header.
  std::string payloadHash = kEmptySha256;
  if (call.body) {
    // A raw SHA-256 is 32 bytes and is written as 64 hex digits, which saves reading a large body
    // twice.
    if (call.bodySha256.size() == 32) {
      payloadHash = hexText(call.bodySha256);
    } else {
      Hasher hasher = newHasher();
      hashData(hasher, *call.body);
      payloadHash = hexText(finishHash(hasher));
    }
  }
  curl_slist* headers = nullptr;
  auto addHeader = [&](const std::string& line) {
    // On failure curl_slist_append returns null and leaves the list as it was, so the old head is
    // kept and can still be freed.
    if (curl_slist* grown = curl_slist_append(headers, line.c_str())) headers = grown;
  };
  addHeader("x-amz-content-sha256: " + payloadHash);
  for (const std::string& line : call.headers) addHeader(line);

  CURL* h = acquire();
  if (h == nullptr) {
    curl_slist_free_all(headers);
    return fail(call.what, "out of memory");
  }
  Exchange ex;
  ex.call = &call;
  char errbuf[CURL_ERROR_SIZE] = {};
  // For region "eu-west-1" this is "aws:amz:eu-west-1:s3". curl computes the signature itself,
  // taking the key pair from the user name and password options below.
  const std::string sigv4 = "aws:amz:" + settings_.region + ":s3";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which doesn't work in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // An empty string turns proxies off, including those named in environment variables.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(h, CURLOPT_USERNAME, credentials->accessKeyId.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, credentials->secretAccessKey.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings_.connectTimeoutSeconds);
  // Gives up when less than one byte per second arrives or leaves for the idle timeout. There is
  // no limit on the total time, so a large object may take as long as it keeps moving.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings_.idleTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // Calls don't share a handle at the same time, so one cached connection for each is enough.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  const std::string_view method = call.method;
  if (call.body) {
    // The size is given explicitly because the bytes may contain zeros and have no terminator.
    // curl doesn't copy them, so they must stay in place until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    // Never null: that would mean no body at all.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body->empty() ? "" : call.body->data());
    // POSTFIELDS makes the request a POST; this changes only the method's name, so a PUT sends its
    // body the same way.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method);
  } else if (method == "HEAD") {
    // Tells curl not to expect a body; merely renaming the method to HEAD would leave it waiting
    // for the bytes that Content-Length announces.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method);
  }

  const CURLcode code = curl_easy_perform(h);
  release(h);
  curl_slist_free_all(headers);
  // The callbacks' own reasons come first, since curl would report both just as a failed write.
  if (ex.sinkError) return std::move(*ex.sinkError);
  if (ex.tooLarge) return fail(call.what, "reply too large");
  if (code != CURLE_OK) {
    // curl's detailed message when it wrote one, else the general text for the code.
    Error error = fail(call.what, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code));
    error.kind = transferKind(code);
    return error;
  }
  if (!ex.headDone) return Error{call.what + ": no reply", ErrorKind::kUnavailable};
  return std::move(ex.reply);
}

// Makes sure the bucket exists: a look-up first, and a request to create it only when the store
// says it isn't there.
Status ObjectStore::ensureBucket() {
  ObjectCall head;
  head.method = "HEAD";
  head.what = "object store: look up bucket " + settings_.bucket;
  auto there = checked(head.what, exchange(head));
  // Done when the bucket exists, but also on any error other than "not found": after a 403 or a
  // timeout nothing is known about the bucket, so none is created.
  if (there || there.errorKind() != ErrorKind::kNotFound) return succeeded(std::move(there));

  ObjectCall create;
  create.method = "PUT";
  create.what = "object store: create bucket " + settings_.bucket;
  // Outside the first region, S3 wants the bucket's region named.
  std::string configuration;
  if (settings_.region != "us-east-1") {
    configuration = "<CreateBucketConfiguration><LocationConstraint>" +
                    xmlEscape(settings_.region) +
                    "</LocationConstraint></CreateBucketConfiguration>";
    create.headers.push_back("Content-Type: application/xml");
  }
  // Set after the text is complete, because the body is only a view of it. In "us-east-1" the body
  // is empty.
  create.body = configuration;
  // Not passed through checked() yet, so that the 409 below can still be told apart.
  auto created = exchange(create);
  // Made by another instance since the look-up.
  if (created && created->status == 409 && errorCode(*created) == "BucketAlreadyOwnedByYou") {
    return Ok{};
  }
  return succeeded(create.what, std::move(created));
}

Status ObjectStore::putObject(const std::string& key, const ObjectBody& body) {
  ObjectCall call;
  call.method = "PUT";
  call.what = "object store: put " + key;
  call.key = key;
  call.headers.push_back("Content-Type: application/octet-stream");
  // Only views the caller's bytes, which must stay valid until this returns.
  call.body = body.bytes;
  call.bodySha256 = body.sha256;
  return succeeded(call.what, exchange(call));
}

// Begins a multipart upload and returns the id that the part, complete and abort calls need. The
// store keeps the upload open until one of the last two ends it.
Result<std::string> ObjectStore::createMultipart(const std::string& key) {
  ObjectCall call;
  call.method = "POST";
  call.what = "object store: begin multipart upload of " + key;
  call.key = key;
  call.query = {{"uploads", ""}};
  call.headers.push_back("Content-Type: application/octet-stream");
  // An empty body rather than none, so the POST is sent with length zero.
  call.body = std::string_view();
  auto reply = checked(call.what, exchange(call));
  if (!reply) return std::move(reply).takeError();
  auto doc = replyDocument(call.what, *reply, "InitiateMultipartUploadResult");
  if (!doc) return std::move(doc).takeError();
  std::string uploadId = doc->childText("UploadId");
  if (uploadId.empty()) return fail(call.what, "no upload id in the reply");
  return uploadId;
}

// Sends one part and returns its ETag, which the caller must keep together with the part's number
// for completeMultipart().
Result<std::string> ObjectStore::uploadPart(const std::string& key, const std::string& uploadId,
                                            int partNumber, const ObjectBody& body) {
  ObjectCall call;
  call.method = "PUT";
  call.what = "object store: upload part " + std::to_string(partNumber) + " of " + key;
  call.key = key;
  call.query = {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}};
  call.headers.push_back("Content-Type: application/octet-stream");
  call.body = body.bytes;
  call.bodySha256 = body.sha256;
  auto reply = checked(call.what, exchange(call));
  if (!reply) return std::move(reply).takeError();
  std::string etag = reply->header("ETag");
  if (etag.empty()) return fail(call.what, "no ETag in the reply");
  return etag;
}

// Has the store copy a whole object of the same bucket into a part, so none of its bytes pass
// through this process.
Result<std::string> ObjectStore::copyPart(const std::string& key, const std::string& uploadId,
                                          int partNumber, const std::string& source) {
  ObjectCall call;
  call.method = "PUT";
  call.what =
      "object store: copy part " + std::to_string(partNumber) + " of " + key + " from " + source;
  call.key = key;
  call.query = {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}};
  // The source is escaped like a URL path: bucket "b" and source "x y" give "/b/x%20y".
  call.headers.push_back("x-amz-copy-source: " + escapePath("/" + settings_.bucket + "/" + source));
  call.headers.push_back("Content-Type: application/octet-stream");
  call.body = std::string_view();
  auto reply = checked(call.what, exchange(call));
  if (!reply) return std::move(reply).takeError();
  // The store may fail the copy after its 200, in the document.
  auto doc = replyDocument(call.what, *reply, "CopyPartResult");
  if (!doc) return std::move(doc).takeError();
  std::string etag = doc->childText("ETag");
  if (etag.empty()) return fail(call.what, "no ETag in the reply");
  return etag;
}

// Joins the uploaded parts into the object. They are listed in the order given, and S3 expects
// ascending part numbers.
Status ObjectStore::completeMultipart(const std::string& key, const std::string& uploadId,
                                      const std::vector<UploadedPart>& parts) {
  std::string document = "<CompleteMultipartUpload>";
  for (const UploadedPart& part : parts) {
    document += "<Part><PartNumber>" + std::to_string(part.number) + "</PartNumber><ETag>" +
                xmlEscape(part.etag) + "</ETag></Part>";
  }
  document += "</CompleteMultipartUpload>";
  ObjectCall call;
  call.method = "POST";
  call.what = "object store: complete multipart upload of " + key;
  call.key = key;
  call.query = {{"uploadId", uploadId}};
  call.headers.push_back("Content-Type: application/xml");
  call.body = document;
  auto reply = checked(call.what, exchange(call));
  if (!reply) return std::move(reply).takeError();
  // A 200 status alone doesn't prove success, so the reply must also hold the expected result
  // element.
  auto doc = replyDocument(call.what, *reply, "CompleteMultipartUploadResult");
  if (!doc) return std::move(doc).takeError();
  return Ok{};
}

// An upload that is already gone comes back as a not-found error here, whereas deleteObject()
// accepts a missing object.
Status ObjectStore::abortMultipart(const std::string& key, const std::string& uploadId) {
  ObjectCall call;
  call.method = "DELETE";
  call.what = "object store: abort multipart upload of " + key;
  call.key = key;
  call.query = {{"uploadId", uploadId}};
  return succeeded(call.what, exchange(call));
}

// Collects the open uploads whose keys start with the prefix, asking for page after page until the
// store says the list is complete. An error on any page discards what was gathered.
Result<std::vector<MultipartUpload>> ObjectStore::listMultipartUploads(const std::string& prefix) {
  std::vector<MultipartUpload> uploads;
  std::string keyMarker;
  std::string uploadIdMarker;
  for (;;) {
    ObjectCall call;
    call.what = "object store: list multipart uploads";
    call.query = {{"uploads", ""}, {"prefix", prefix}};
    // Absent on the first request; later ones continue after the last entry of the page before.
    if (!keyMarker.empty()) call.query["key-marker"] = keyMarker;
    if (!uploadIdMarker.empty()) call.query["upload-id-marker"] = uploadIdMarker;
    auto reply = checked(call.what, exchange(call));
    if (!reply) return std::move(reply).takeError();
    auto doc = replyDocument(call.what, *reply, "ListMultipartUploadsResult");
    if (!doc) return std::move(doc).takeError();
    for (const XmlElement& e : doc->children) {
      if (e.name != "Upload") continue;
      MultipartUpload upload{e.childText("Key"), e.childText("UploadId"), {}};
      // An unreadable time leaves the field at its default and keeps the entry.
      if (auto initiated = parseIsoTime(e.childText("Initiated"))) upload.initiated = *initiated;
      uploads.push_back(std::move(upload));
    }
    if (doc->childText("IsTruncated") != "true") return uploads;
    keyMarker = doc->childText("NextKeyMarker");
    uploadIdMarker = doc->childText("NextUploadIdMarker");
    // Without a marker the next request would fetch the first page again, and the loop would not
    // end.
    if (keyMarker.empty()) return fail(call.what, "a truncated list without its next marker");
  }
}

// Streams an object, or a range of it, into the sink. If the transfer breaks off, the sink may
// already have taken the first bytes, so a caller must not treat them as complete until this
// returns success.
Status ObjectStore::getObject(const std::string& key, std::uint64_t offset,
                              std::optional<std::uint64_t> length, const ObjectSink& sink) {
  // Answered without a request, because a byte range can't express zero bytes. An unset length
  // isn't equal to 0 and means "to the end".
  if (length == 0) return Ok{};
  ObjectCall call;
  call.what = "object store: get " + key;
  call.key = key;
  call.sink = &sink;
  call.offset = offset;
  call.length = length;
  if (offset > 0 || length) {
    std::string range = "Range: bytes=" + std::to_string(offset) + "-";
    // The last position is inclusive: offset 100 and length 50 ask for "bytes=100-149".
    if (length) range += std::to_string(offset + *length - 1);
    call.headers.push_back(std::move(range));
  }
  return succeeded(call.what, exchange(call));
}

Result<ObjectInfo> ObjectStore::headObject(const std::string& key) {
  ObjectCall call;
  call.method = "HEAD";
  call.what = "object store: look up " + key;
  call.key = key;
  auto reply = checked(call.what, exchange(call));
  if (!reply) return std::move(reply).takeError();
  // A HEAD reply has no body; its Content-Length tells the size of the object.
  auto size = sizeOf(call.what, reply->header("Content-Length"));
  if (!size) return std::move(size).takeError();
  ObjectInfo info{key, *size, reply->header("ETag"), {}};
  if (auto modified = parseHttpTime(reply->header("Last-Modified"))) info.modified = *modified;
  return info;
}

Status ObjectStore::deleteObject(const std::string& key) {
  ObjectCall call;
  call.method = "DELETE";
  call.what = "object store: delete " + key;
  call.key = key;
  auto reply = exchange(call);
  // An object that is already gone counts as deleted, so repeating a delete succeeds. The code is
  // checked too, so a missing bucket, also a 404, remains an error.
  if (reply && reply->status == 404 && errorCode(*reply) == "NoSuchKey") return Ok{};
  return succeeded(call.what, std::move(reply));
}

// Fetches one page of at most maxKeys objects. The caller passes the returned continuation to get
// the next page; an empty one marks the end.
Result<ObjectPage> ObjectStore::listObjects(const std::string& prefix,
                                            const std::string& continuation, int maxKeys) {
  ObjectCall call;
  call.what = "object store: list objects";
  call.query = {{"list-type", "2"}, {"max-keys", std::to_string(maxKeys)}, {"prefix", prefix}};
  if (!continuation.empty()) call.query["continuation-token"] = continuation;
  auto reply = checked(call.what, exchange(call));
  if (!reply) return std::move(reply).takeError();
  auto doc = replyDocument(call.what, *reply, "ListBucketResult");
  if (!doc) return std::move(doc).takeError();
  ObjectPage page;
  for (const XmlElement& e : doc->children) {
    if (e.name != "Contents") continue;
    auto size = sizeOf(call.what, e.childText("Size"));
    // One unreadable size fails the whole page, while an unreadable time only leaves that object's
    // time at its default.
    if (!size) return std::move(size).takeError();
    ObjectInfo info{e.childText("Key"), *size, e.childText("ETag"), {}};
    if (auto modified = parseIsoTime(e.childText("LastModified"))) info.modified = *modified;
    page.objects.push_back(std::move(info));
  }
  if (doc->childText("IsTruncated") == "true") {
    page.continuation = doc->childText("NextContinuationToken");
    // An empty token would look like the end of the list to the caller and hide the remaining
    // objects.
    if (page.continuation.empty()) return fail(call.what, "a truncated list without its token");
  }
  return page;
}

}  // namespace ravlo::server
