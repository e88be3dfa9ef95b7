// The resumable upload route (tus 1.0.0) as the reference service offers it,
// on a fake service, for tests of the client: OPTIONS, POST, HEAD, PATCH and
// DELETE under "/file-server/uploads", with faults to script. Everything
// else gets the fake's default answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_service.h"

namespace ravlo::test {

class FakeTus {
 public:
  struct Upload {
    std::uint64_t length = 0;
    std::string name;    // from Upload-Metadata
    std::string data;    // received so far
    std::string stored;  // once complete: the entry, as a form upload's
  };

  // Installs the route on FAKE, which must outlive this object.
  explicit FakeTus(FakeService& fake);

  // Whether OPTIONS advertises the route (default true).
  bool advertise = true;
  // Offsets at which a PATCH keeps what came up to there and the connection
  // is reset without a reply, as after a cut; each is used once.
  std::vector<std::uint64_t> cuts;
  // Runs first for each request of the route; an answer given is sent as it
  // is, instead of the route's own.
  std::function<std::optional<Answer>(const Received&)> fault;
  // The reply to the PATCH that completes an upload is lost: the
  // connection is reset instead (once).
  bool loseFinalReply = false;
  // When not empty, the digest reported for every completed upload instead
  // of that of the bytes received.
  std::string reportedDigest;

  // The uploads, by their path below the route.
  std::map<std::string, Upload> uploads() const;
  // Forgets every upload, as when they expire.
  void expireAll();
  // The PATCH body bytes received over all requests.
  std::uint64_t patchedBytes() const;

 private:
  Answer answer(const Received& r);

  FakeService& fake_;
  mutable std::mutex mu_;
  std::map<std::string, Upload> uploads_;
  std::uint64_t patched_ = 0;
  int next_ = 0;
};

// The Repr-Digest value for DATA: "sha-256=:<base64>:".
std::string reprDigest(std::string_view data);

}  // namespace ravlo::test
