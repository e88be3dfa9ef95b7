// The upload batch: items from arguments, URL downloads, at most five transfers.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace ravlo {

// True for an item that is fetched over HTTP before upload: it starts with "http".
bool isURLItem(const std::string& item);

// Expands upload arguments into items: URLs and files as given, directories walked.
std::vector<std::string> collectFiles(const std::vector<std::string>& paths);

// Fetches URL into a new temporary file and returns that file's full path.
Result<std::string> httpDownload(const std::string& urlStr);

// The root command's handler: uploads every item and prints each outcome.
void uploadHandle(const std::vector<std::string>& paths);

}  // namespace ravlo
