// The upload batch: items from arguments, URL downloads, at most five transfers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "client/progress.h"
#include "client/service.h"
#include "net/client.h"

namespace ravlo {

// True for an item that is fetched over HTTP before upload: it starts with "http".
bool isURLItem(const std::string& item);

// Expands upload arguments into items: URLs and files as given, directories
// walked. SIZES, when given, gets each item's size as its status told (0 for
// URLs), in the same order.
std::vector<std::string> collectFiles(const std::vector<std::string>& paths,
                                      std::vector<std::uint64_t>* sizes = nullptr);

// Fetches the URL URL_STR through CLIENT into a new temporary file and
// returns that file's full path. METER, when given, counts the bytes fetched;
// AROUND_WAIT, when given, runs each wait before a retry.
Result<std::string> httpDownload(const net::Client& client, const std::string& urlStr,
                                 ItemMeter* meter = nullptr,
                                 const net::WaitAround& aroundWait = nullptr);

// The root command's handler: uploads every item to SERVICE and prints each
// outcome.
void uploadHandle(const Service& service, const std::vector<std::string>& paths);

}  // namespace ravlo
