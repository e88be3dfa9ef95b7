// The local folder behind the storage face: the storage root with its
// listing index and kept digests (and the thread that fills in missing
// ones), and the unfinished resumable uploads in its state folder.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/storage.h"

namespace ravlo::server {

// Creates ROOT when missing, locks it so that a second service cannot use
// it at the same time, removes what an earlier run left half done, and
// builds the index (without one, each listing reads the folder). Unfinished
// uploads last PARTIALEXPIRY seconds after their last data.
Result<std::unique_ptr<Storage>> openLocalStorage(const std::string& root,
                                                  std::time_t partialExpiry);

}  // namespace ravlo::server
