// The key pair that signs the object store's requests, read from a small
// file of "access_key_id=..." and "secret_access_key=..." lines (blank lines
// and "#" comments skipped). The secret never appears in any text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace ravlo::server {

struct ObjectCredentials {
  std::string accessKeyId;
  std::string secretAccessKey;
};

// The key pair in the text of a credentials file.
Result<ObjectCredentials> parseObjectCredentials(std::string_view text);

// The key pair in the credentials file PATH.
Result<ObjectCredentials> loadObjectCredentials(const std::string& path);

}  // namespace ravlo::server
