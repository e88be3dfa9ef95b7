// The delete batch: remote names deleted with at most five requests in flight.
#pragma once

#include <string>
#include <vector>

#include "client/service.h"

namespace ravlo {

// Deletes every named remote file from SERVICE and prints one line per name.
void deleteHandle(const Service& service, const std::vector<std::string>& filenames);

}  // namespace ravlo
