#include "client/outcome.h"

#include "base/format.h"
#include "json/decode.h"
#include "net/client.h"
#include "text/escape.h"

namespace ravlo {
namespace {

// What a gateway or framework says about a failure, in its own JSON body.
struct Explanation {
  std::string text;
};

constexpr json::Field kMessageFields[] = {json::field<&Explanation::text>("message")};
constexpr json::Field kErrorFields[] = {json::field<&Explanation::text>("error")};
constexpr json::Field kDetailFields[] = {json::field<&Explanation::text>("detail")};
// Each key alone, so that another key's value of any type does not hide it.
constexpr json::Schema kExplanations[] = {{kMessageFields}, {kErrorFields}, {kDetailFields}};

// The first "message", "error" or "detail" text of BODY, or "".
std::string explanation(std::string_view body) {
  for (const json::Schema& schema : kExplanations) {
    auto decoded = json::decode<Explanation>(body, schema);
    if (decoded && !decoded->text.empty()) return std::move(decoded->text);
  }
  return "";
}

bool succeeded(int status) {
  return status >= 200 && status <= 299;
}

// The failure of a reply whose status is not 2xx.
Failure statusFailure(const ServiceReply& reply) {
  std::string line =
      format("请求失败: %s: HTTP %d", net::requestLabel(reply.method, reply.url), reply.status);
  if (!reply.reason.empty()) line += " " + reply.reason;
  // The explanation is cut like an undecodable body: a gateway's page may be long.
  if (std::string text = explanation(reply.body); !text.empty()) {
    line += ": " + text::bodyExcerpt(text);
  }
  return failureOf(FailureKind::kHttpStatus, std::move(line), reply.status);
}

// The rules every reply follows before those of its kind (see outcome.h):
// a failure, or nothing when DECODED is to be judged by its kind's rules.
template <class Decoded>
std::optional<Failure> envelopeFailure(ServiceReply& reply, const Result<Decoded>& decoded) {
  // A refused access token is told by its status even when the body has a
  // code of its own: the user has a setting to fix, not a file.
  const bool refusal = decoded && decoded->Code != 0 && reply.status != 401;
  if (!succeeded(reply.status) && !refusal) return statusFailure(reply);
  if (!decoded) {
    return failureOf(FailureKind::kUndecodable, "解析响应失败: " + text::bodyExcerpt(reply.body),
                     reply.status);
  }
  return std::nullopt;
}

// An upload reply's failure lines when it stored nothing, with their kind.
Failure uploadRefusal(const UploadResponse& r, int status) {
  Failure failure{r.Code != 0 ? FailureKind::kRefused : FailureKind::kNothingStored, status, {}};
  for (const auto& f : r.Data.Failed) failure.lines.push_back(f.Reason);
  if (!failure.lines.empty()) {
    failure.kind = FailureKind::kRefused;
  } else if (r.Code == 0) {
    failure.lines.push_back("上传失败: 回复中没有已存储的文件");
  } else if (!r.Message.empty()) {
    failure.lines.push_back("上传失败: " + r.Message);
  } else {
    failure.lines.push_back(format("上传失败: code %d", r.Code));
  }
  return failure;
}

}  // namespace

std::string Failure::text() const {
  std::string out;
  for (const auto& line : lines) {
    if (&line != &lines.front()) out += '\n';
    out += line;
  }
  return out;
}

std::string Failure::shownText() const {
  std::string out;
  for (const auto& line : lines) {
    if (&line != &lines.front()) out += '\n';
    out += text::escapeText(line);
  }
  return out;
}

Failure failureOf(FailureKind kind, std::string line, int httpStatus) {
  return Failure{kind, httpStatus, {std::move(line)}};
}

Failure requestFailure(Error error) {
  FailureKind kind = FailureKind::kOther;
  switch (error.kind) {
    case ErrorKind::kNoResponse:
      kind = FailureKind::kNoReply;
      break;
    case ErrorKind::kReplyTimeout:
      kind = FailureKind::kReplyTimeout;
      break;
    case ErrorKind::kReadBody:
    case ErrorKind::kAborted:  // the reply was too large
      kind = FailureKind::kReadReply;
      break;
    case ErrorKind::kBodySource:
      kind = FailureKind::kLocalFile;
      break;
    case ErrorKind::kOther:
    case ErrorKind::kExists:
    case ErrorKind::kUnavailable:  // the service's own kinds
    case ErrorKind::kNotFound:
      break;
  }
  return failureOf(kind, std::move(error.text));
}

Outcome<StoredFiles> uploadOutcome(ServiceReply reply, std::string root) {
  auto decoded = decodeUploadResponse(reply.body);
  if (auto failure = envelopeFailure(reply, decoded)) return std::move(*failure);
  if (decoded->Code != 0 || decoded->Data.Uploaded.empty()) {
    return uploadRefusal(*decoded, reply.status);
  }
  // Appended to the root, "@evil.example/x" or "https://…" would read as
  // another host.
  for (std::string& entry : decoded->Data.Uploaded) {
    if (!entry.starts_with('/')) entry = "/" + entry;
  }
  return StoredFiles{std::move(root), std::move(decoded->Data.Uploaded)};
}

Outcome<Ok> deleteOutcome(ServiceReply reply, const std::string& filename) {
  auto decoded = decodeDeleteResponse(reply.body);
  if (auto failure = envelopeFailure(reply, decoded)) return std::move(*failure);
  // The first failed entry naming this very file explains it best.
  for (const auto& f : decoded->Data.Failed) {
    if (f.Name == filename) return failureOf(FailureKind::kRefused, f.Reason, reply.status);
  }
  if (decoded->Code != 0) {
    return failureOf(FailureKind::kRefused, std::move(decoded->Message), reply.status);
  }
  // An empty object or null from a gateway confirms nothing.
  if (!decoded->HasCode) {
    return failureOf(FailureKind::kIncomplete, "删除失败: 回复中没有结果代码", reply.status);
  }
  return Ok{};
}

Outcome<listResult> listOutcome(ServiceReply reply, std::int64_t page, std::int64_t pageSize) {
  auto decoded = decodeListResponse(reply.body);
  if (auto failure = envelopeFailure(reply, decoded)) return std::move(*failure);
  if (decoded->Code != 0) {
    return failureOf(FailureKind::kRefused, std::move(decoded->Message), reply.status);
  }
  ListData& data = decoded->Data;
  // An empty object or null from a gateway is no listing, not an empty one.
  if (!decoded->HasData || !data.HasFiles || !data.HasTotal) {
    return failureOf(FailureKind::kIncomplete, "获取列表失败: 回复中没有文件列表", reply.status);
  }
  return listResult{data.Total, data.Page >= 1 ? data.Page : page,
                    data.PageSize >= 1 ? data.PageSize : pageSize, std::move(data.Files)};
}

}  // namespace ravlo
