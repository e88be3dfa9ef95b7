// The interactive deletion: pick files by number across pages, confirm, delete.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "client/service.h"

namespace ravlo {

// A picked word as a number: an optional sign, then ASCII digits only;
// nothing when it is not one or lies outside the signed 64-bit range.
std::optional<std::int64_t> parsePickedNumber(std::string_view word);

// The handler of delete without names, for the files of SERVICE.
void deleteCliHandle(const Service& service);

}  // namespace ravlo
