// The upload batch: items from arguments, URL downloads, at most five
// transfers unless RAVLO_TRANSFERS says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "client/exclude.h"
#include "client/progress.h"
#include "client/service.h"
#include "client/temp_files.h"
#include "net/client.h"

namespace ravlo {

// True for an item that is fetched before upload: it starts with a URL
// scheme and "://" ("http://", "HTTPS://", "ftp://"; only HTTP(S) is then
// fetched, other schemes fail as unsupported). Anything else is a local path.
bool isURLItem(const std::string& item);

// Expands upload arguments into items: URLs and files as given, directories
// walked (a link to one included). An argument that can't be read, or that is
// neither a file nor a directory, gets a failure line; so does, as a warning,
// each walked entry that is not a file, a link or a directory. SIZES, when
// given, gets each item's size as its status told (0 for URLs), in the same
// order. UNREADABLE and WARNING, when given, receive each failed argument and
// each warning with its line instead of printing it. Walked entries that
// EXCLUDE leaves out (isExcluded) are not items and get no line; EXCLUDED,
// when given, receives each, a directory as one.
using CollectLine = std::function<void(const std::string& at, const std::string& line)>;
std::vector<std::string> collectFiles(
    const std::vector<std::string>& paths, std::vector<std::uint64_t>* sizes = nullptr,
    const CollectLine& unreadable = nullptr, const CollectLine& warning = nullptr,
    const Exclusions& exclude = {},
    const std::function<void(const std::string&)>& excluded = nullptr);

// Fetches the URL URL_STR through CLIENT into a new temporary file made by
// TEMPS and returns that file's full path. METER, when given, counts the
// bytes fetched; AROUND_WAIT, when given, runs each wait before a retry;
// REPLY_STATUS, when given, gets the status of the last reply, when one came.
Result<std::string> httpDownload(const net::Client& client, const std::string& urlStr,
                                 TempFiles& temps, ItemMeter* meter = nullptr,
                                 const net::WaitAround& aroundWait = nullptr,
                                 int* replyStatus = nullptr);

// The root command's handler: uploads every item to SERVICE and prints each
// outcome (with RAVLO_DRY_RUN, what would be sent, sending nothing); returns
// how many items (arguments that can't be read among them) failed.
std::size_t uploadHandle(const Service& service, const std::vector<std::string>& paths);

}  // namespace ravlo
