#include "client/outcome.h"

#include "base/format.h"
#include "json/decode.h"
#include "net/client.h"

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
  if (std::string text = explanation(reply.body); !text.empty()) line += ": " + text;
  return failureOf(FailureKind::kHttpStatus, std::move(line), reply.status);
}

// The rules every reply follows before those of its kind (see outcome.h):
// a failure, or nothing when DECODED is to be judged by its kind's rules.
template <class Decoded>
std::optional<Failure> envelopeFailure(ServiceReply& reply, const Result<Decoded>& decoded) {
  const bool refusal = decoded && decoded->Code != 0;
  if (!succeeded(reply.status) && !refusal) return statusFailure(reply);
  if (!decoded) {
    // The body becomes the text in place: it may be as large as a reply can be.
    return failureOf(FailureKind::kUndecodable, std::move(reply.body.insert(0, "解析响应失败: ")),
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
  return StoredFiles{std::move(root), std::move(decoded->Data.Uploaded)};
}

Outcome<Ok> deleteOutcome(ServiceReply reply, const std::string& filename) {
  auto decoded = decodeDeleteResponse(reply.body);
  if (auto failure = envelopeFailure(reply, decoded)) return std::move(*failure);
  if (decoded->Code == 0) return Ok{};
  // The first failed entry naming this very file explains it best.
  std::string msg = decoded->Message;
  for (const auto& f : decoded->Data.Failed) {
    if (f.Name == filename) {
      msg = f.Reason;
      break;
    }
  }
  return failureOf(FailureKind::kRefused, std::move(msg), reply.status);
}

Outcome<listResult> listOutcome(ServiceReply reply, std::int64_t page, std::int64_t pageSize) {
  auto decoded = decodeListResponse(reply.body);
  if (auto failure = envelopeFailure(reply, decoded)) return std::move(*failure);
  if (decoded->Code != 0) {
    return failureOf(FailureKind::kRefused, std::move(decoded->Message), reply.status);
  }
  ListData& data = decoded->Data;
  return listResult{data.Total, data.Page >= 1 ? data.Page : page,
                    data.PageSize >= 1 ? data.PageSize : pageSize, std::move(data.Files)};
}

}  // namespace ravlo
