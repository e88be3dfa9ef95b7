#include "server/storage_shared.h"

namespace ravlo::server {

Result<std::unique_ptr<Storage>> openSharedStorage(const Settings&) {
  return fail("shared storage", "not built into this program yet");
}

}  // namespace ravlo::server
