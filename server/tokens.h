// Access tokens of the service: read from a token file (one a line, blank
// lines and "#" comments skipped), replaced as a whole when the file is read
// again, and compared in constant time. Tokens never appear in any text.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ravlo::server {

struct AccessTokens {
  std::string path;  // the token file
  std::mutex mutex;
  std::shared_ptr<const std::vector<std::string>> tokens;
};

// The tokens in the text of a token file.
std::vector<std::string> parseTokens(std::string_view text);

// Reads the token file again; a file that cannot be read or holds no token
// leaves the tokens as they were and gives an error.
Status loadTokens(AccessTokens& access);

// Whether the token file can be read by other users than its owner.
bool readableByOthers(const std::string& path);

// What the Authorization header (null when absent) grants.
enum class Access { kGranted, kMissing, kWrong };
Access checkAccess(AccessTokens& access, const char* authorization);

}  // namespace ravlo::server
