// Standard base64 (RFC 4648, with "=" padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravlo {

std::string base64Encode(std::string_view data);

// The bytes of TEXT; nothing when it is not padded standard base64 or has
// stray bits in its last character.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace ravlo
