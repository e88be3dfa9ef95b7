#include "server/storage_reply.h"

namespace ravlo::server {
namespace {

constexpr Refusal kUnavailable{"存储暂不可用", 503};

// Its body is plain text, not the service's own refusal, so that a client
// sends the request again.
Reply retryLaterReply() {
  return {503, "storage unavailable, try again later\n", kTextType, true};
}

}  // namespace

Refusal refusalOf(const Error& error, Refusal io) {
  return error.kind == ErrorKind::kUnavailable ? kUnavailable : io;
}

std::optional<Reply> unavailableReply(const Error& error) {
  if (error.kind != ErrorKind::kUnavailable) return std::nullopt;
  return retryLaterReply();
}

std::optional<Reply> unavailableReply(const Tally& tally) {
  if (!tally.done.empty()) return std::nullopt;
  for (const auto& f : tally.failed) {
    if (f.refusal.status == kUnavailable.status) return retryLaterReply();
  }
  return std::nullopt;
}

}  // namespace ravlo::server
