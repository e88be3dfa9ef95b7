// The delete batch: remote names deleted with at most five requests in flight.
#pragma once

#include <string>
#include <vector>

namespace ravlo {

// Deletes every named remote file and prints one line per name.
void deleteHandle(const std::vector<std::string>& filenames);

}  // namespace ravlo
