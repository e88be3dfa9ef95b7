// The resumable upload route, tus 1.0.0 with its creation, checksum,
// termination and expiration extensions, at "<base>/uploads" (creation) and
// "<base>/uploads/<id>" (each upload). A completed upload is stored as a form
// upload would store it; the reply that completes it, and a HEAD of it
// until it expires, name the stored file (Ravlo-Stored) and its digest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/hashing.h"
#include "server/storage.h"

namespace ravlo::server {

// What the route needs of the service.
struct TusContext {
  Storage& storage;
  std::uint64_t maxSize;  // largest upload
  bool tokens;            // whether requests carry access tokens
};

// A request to the route: its method, the path after "<base>/uploads" ("",
// "/" or "/<id>"), and its header fields by name.
struct TusRequest {
  std::string method;
  std::string rest;
  std::function<std::optional<std::string>(const char*)> header;
};

struct TusReply {
  int status = 204;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string message;  // why it failed; the body's text where one is allowed
};

// The receiver of one PATCH body: written to the upload as it arrives.
// Dropped before its end (a cut connection), it keeps what arrived, unless
// the body carried a checksum that can no longer be checked.
struct TusPatch {
  std::unique_ptr<ClaimedPartial> claim;
  std::uint64_t length = 0;     // of the whole upload
  std::optional<Hasher> chunk;  // digest of this body, when a checksum came
  std::string checksum;         // the expected digest of this body
  std::string sha256;           // the expected digest of the whole file, when given
  bool tooLong = false;
  bool takenOver = false;        // a later request for the upload stopped this one
  std::optional<Error> failure;  // why writing failed

  TusPatch() = default;
  TusPatch(const TusPatch&) = delete;
  TusPatch& operator=(const TusPatch&) = delete;
  ~TusPatch();
};

// Whether PATH (decoded) is the route's, under the API base path BASE.
bool isTusPath(std::string_view path, std::string_view base);

// The reply to a request, except for a PATCH whose head is accepted: then
// none, and PATCH is set to receive its body.
std::optional<TusReply> tusBegin(const TusContext& context, const TusRequest& request,
                                 std::optional<TusPatch>& patch);

void tusFeed(TusPatch& patch, std::string_view data);

// The reply once the whole PATCH body arrived.
TusReply tusFinish(const TusContext& context, TusPatch& patch);

}  // namespace ravlo::server
