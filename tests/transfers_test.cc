// RAVLO_TRANSFERS end to end: as many items in flight as it says, and no
// more connections to the service than that.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/fake_service.h"
#include "tests/process.h"
#include "tests/support.h"

namespace ravlo::test {
namespace {

using namespace std::chrono_literals;

// Each of the first requests is held until COUNT are in flight at once (or a
// limit that only a client holding back reaches).
Responder heldUntilInFlight(FakeService& fake, int count) {
  auto full = std::make_shared<std::atomic<bool>>(false);
  return [&fake, count, full](const Received& r) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!*full && std::chrono::steady_clock::now() < limit) {
      if (fake.inFlight() >= count) *full = true;
      std::this_thread::sleep_for(1ms);
    }
    return fake.defaultAnswer(r);
  };
}

TEST(TransfersConcurrency, UploadsInFlightAndConnectionsFollowTheSetting) {
  for (int transfers : {32, 1}) {
    // Idle connections stay open on the service's side for the whole batch,
    // so every connection beyond the setting is one the client opened anew.
    FakeService fake({.keepAliveSeconds = 120});
    fake.setResponder(heldUntilInFlight(fake, transfers));
    TempDir dir;
    for (int i = 0; i < 80; i++) dir.write("files/f" + std::to_string(i), "x");
    auto r = runProgram({dir.path + "/files"}, {{"UPLOAD_IP", "http://" + fake.address()},
                                                {"RAVLO_TRANSFERS", std::to_string(transfers)}});
    EXPECT_EQ(splitLines(r.out).size(), 80u) << transfers;
    EXPECT_EQ(fake.requestCount(), 80u);
    EXPECT_EQ(fake.maxInFlight(), transfers);
    EXPECT_LE(fake.connections(), static_cast<std::size_t>(transfers));
  }
}

TEST(TransfersConcurrency, DeletionsInFlightFollowTheSetting) {
  FakeService fake;
  fake.setResponder(heldUntilInFlight(fake, 12));
  std::vector<std::string> args = {"delete"};
  for (int i = 0; i < 40; i++) args.push_back("n" + std::to_string(i));
  auto r = runProgram(args, {{"UPLOAD_IP", "http://" + fake.address()}, {"RAVLO_TRANSFERS", "12"}});
  EXPECT_EQ(splitLines(r.out).size(), 40u);
  EXPECT_EQ(fake.maxInFlight(), 12);
}

}  // namespace
}  // namespace ravlo::test
