// The replies when the storage could not be reached just now (a failure of
// the kind kUnavailable): 503 with Retry-After, so that the client sends the
// request again later. A request that did something replies with what it
// did instead, the files the storage could not take among its failures.
#pragma once

#include <optional>

#include "base/result.h"
#include "server/api_reply.h"
#include "server/reply.h"

namespace ravlo::server {

// The refusal of a file for the storage failure ERROR: IO, unless the
// storage could not be reached just now.
Refusal refusalOf(const Error& error, Refusal io);

// The reply to a request whose storage call failed with ERROR when the
// storage could not be reached; none for other failures.
std::optional<Reply> unavailableReply(const Error& error);

// The reply to a request whose account is TALLY when nothing was done and
// a file was refused because the storage could not be reached; none
// otherwise.
std::optional<Reply> unavailableReply(const Tally& tally);

}  // namespace ravlo::server
