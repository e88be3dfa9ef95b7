// The reply decoder on any body, as an upload or deletion reply and as a
// listing page: every decoded text is valid UTF-8, no list outgrows its
// bound, and a decoded page draws as a table whose lines are all as wide.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/reply.h"
#include "client/table.h"
#include "fuzz/check.h"
#include "json/decode.h"
#include "text/width.h"

using namespace ravlo;

namespace {

void checkTableLines(const std::string& table) {
  std::size_t width = 0;
  for (std::size_t start = 0, nl; (nl = table.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    const std::size_t w =
        text::displayWidth(std::string_view(table).substr(start, nl - start), false);
    if (start == 0) width = w;
    FUZZ_CHECK(w == width);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto reply = decodeUploadResponse(body)) {
    FUZZ_CHECK(fuzz::isValidUtf8(reply->Message));
    FUZZ_CHECK(reply->Data.Uploaded.size() <= json::kMaxListLength);
    FUZZ_CHECK(reply->Data.Failed.size() <= json::kMaxListLength);
    for (const auto& u : reply->Data.Uploaded) FUZZ_CHECK(fuzz::isValidUtf8(u));
    for (const auto& f : reply->Data.Failed) {
      FUZZ_CHECK(fuzz::isValidUtf8(f.Name) && fuzz::isValidUtf8(f.Reason));
    }
  }

  if (auto reply = decodeListResponse(body)) {
    FUZZ_CHECK(fuzz::isValidUtf8(reply->Message));
    FUZZ_CHECK(reply->Data.Files.size() <= json::kMaxListLength);
    for (const auto& f : reply->Data.Files) {
      FUZZ_CHECK(fuzz::isValidUtf8(f.Name) && fuzz::isValidUtf8(f.Size) &&
                 fuzz::isValidUtf8(f.ModTime));
    }
    const FileNameSet selected = {reply->Message};
    checkTableLines(fileTableText(reply->Data.Files, reply->Data.Total, &selected, false));
  }
  return 0;
}
