// The delete batch: remote names deleted with at most five requests in
// flight unless RAVLO_TRANSFERS says otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "client/service.h"

namespace ravlo {

// Deletes every named remote file from SERVICE and prints one line per name
// (in JSON mode one object per name, then a summary); with RAVLO_DRY_RUN it
// says what it would delete and sends nothing. Returns how many deletions
// failed.
std::size_t deleteHandle(const Service& service, const std::vector<std::string>& filenames);

}  // namespace ravlo
