// The one place where replies of the file service become outcomes: the
// HTTP status, the reply's code and its entries decide whether an upload,
// a deletion or a page of the listing succeeded, and what its lines say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "client/reply.h"

namespace ravlo {

// Why an item failed, for callers that act on it (retries, machine-readable
// output); the printed lines say it to people.
enum class FailureKind {
  kRefused,        // the service refused in its own words: a decoded reply with a non-zero code
  kHttpStatus,     // a status other than 2xx, without a refusal of the service's own
  kNoReply,        // no reply: address, connection, TLS, redirects, the idle limit
  kReplyTimeout,   // an upload went out whole and no reply came in time: it may have been stored
  kReadReply,      // the reply's head came, its body could not be read (or was too large)
  kUndecodable,    // a 2xx reply whose body does not decode
  kNothingStored,  // an upload reply that counts as success but names no stored file
  kIncomplete,     // a 2xx reply without what it must hold: a deletion's code, a listing
  kLocalFile,      // the local file could not be opened or read whole
  kDownload,       // a URL item could not be fetched
  kMismatch,       // the service stored bytes other than the file's (their digests differ)
  kOther,
};

struct Failure {
  FailureKind kind = FailureKind::kOther;
  int httpStatus = 0;              // the reply's status; 0 when none arrived
  std::vector<std::string> lines;  // printed one a line; never empty

  // The lines joined with line feeds.
  std::string text() const;
  // The lines as printed, each with its control characters made visible
  // (text::escapeText), joined with line feeds: what machine-readable
  // output and summaries show.
  std::string shownText() const;
};

// The outcome of one request or item: its value, or how it failed.
template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Outcome(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Failure& failure() const { return std::get<1>(v_); }
  std::string error() const { return failure().text(); }

 private:
  std::variant<T, Failure> v_;
};

// The files an upload stored: the reply's entries, each starting with "/",
// and the root that each public address starts with.
struct StoredFiles {
  std::string root;
  std::vector<std::string> entries;
};

// A failure with one line.
Failure failureOf(FailureKind kind, std::string line, int httpStatus = 0);

// A request that ended without a reply to judge (the errors of doRequest and
// of the upload's body), by the error's kind.
Failure requestFailure(Error error);

// The rules every reply follows first. A reply whose status is not 2xx fails
// with `请求失败: <Method> "<URL>": HTTP <status> <reason>`, with ": " and the
// body's JSON "message", "error" or "detail" text after it when there is one,
// unless it decodes with a non-zero code and is not a 401: the service's own
// refusal is told by each kind's rules. A 2xx reply that does not decode
// fails with "解析响应失败: " and an excerpt of the body (text::bodyExcerpt).

// An upload succeeds on a 2xx reply with code 0 (or none) that names stored
// files, whose addresses start with ROOT; an entry that does not start with
// "/" gets one in front, so that no entry can lead the address off the
// service's host. A refusal gives a line for each
// failed entry's reason; without any, "上传失败: <message>", or
// "上传失败: code <n>" when the message is empty. A success naming no stored
// file gives "上传失败: 回复中没有已存储的文件".
Outcome<StoredFiles> uploadOutcome(ServiceReply reply, std::string root);

// A deletion of FILENAME is done only on a 2xx reply that is an object with
// a code of 0 and no failed entry naming FILENAME. A failed entry that names
// FILENAME exactly gives its reason, else a refusal gives the reply's
// message; a reply without a code gives "删除失败: 回复中没有结果代码".
Outcome<Ok> deleteOutcome(ServiceReply reply, const std::string& filename);

// A page of the listing, asked for as PAGE of PAGE_SIZE; a reply's page or
// page size below 1 is replaced by the requested one. A refusal gives the
// reply's message; a reply without a "data" object holding the file list
// and the total gives "获取列表失败: 回复中没有文件列表".
Outcome<listResult> listOutcome(ServiceReply reply, std::int64_t page, std::int64_t pageSize);

}  // namespace ravlo
