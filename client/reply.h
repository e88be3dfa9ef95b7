// The JSON replies of the file service and their decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ravlo {

// A file the service refused, and why.
struct FailedEntry {
  std::string Name, Reason;
};

// The per-file outcome of an upload or deletion.
struct UploadData {
  std::vector<std::string> Uploaded;
  std::vector<FailedEntry> Failed;
  // The SHA-256 of stored files as 64 hex digits, by their Uploaded entry.
  std::vector<std::pair<std::string, std::string>> Sha256{};
};

// The reply to an upload or deletion; Code 0 means success.
struct UploadResponse {
  std::int64_t Code = 0;
  bool HasCode = false;  // "code" came with a value
  UploadData Data;
  std::string Message;
};

// One remote file, with display texts made by the service.
struct fileItem {
  std::string Name, Size, ModTime;
  // Given by services that know them: the size in bytes (-1 when not
  // given), the modification time (RFC 3339) and the SHA-256 (64 hex digits).
  std::int64_t Bytes = -1;
  std::string Modified{}, Sha256{};
};

// One page of the listing as the service sends it.
struct ListData {
  std::int64_t Total = 0, Page = 0, PageSize = 0;
  std::vector<fileItem> Files;
  bool HasTotal = false, HasFiles = false;  // "total" and "files" came with values
};

// The reply to a listing request; Code 0 means success.
struct ListResponse {
  std::int64_t Code = 0;
  std::string Message;
  ListData Data;
  bool HasData = false;  // "data" came as an object
};

// One page of the listing as handed to the callers.
struct listResult {
  std::int64_t Total = 0, Page = 0, PageSize = 0;
  std::vector<fileItem> Files;
};

// The reply to a deletion: the upload reply's envelope, whose Failed
// entries name the files not deleted.
using DeleteResponse = UploadResponse;

// A reply of the file service as it arrived, before any rule is applied.
struct ServiceReply {
  std::string method;  // the request's
  std::string url;     // the URL that answered, after redirects
  int status = 0;
  std::string reason;                                          // the status line's reason phrase
  std::string body;                                            // whole
  std::vector<std::pair<std::string, std::string>> headers{};  // name, value, as received
};

// Decode a reply body; the error text is the decoder's own, for diagnostics.
Result<UploadResponse> decodeUploadResponse(std::string_view body);
Result<DeleteResponse> decodeDeleteResponse(std::string_view body);
Result<ListResponse> decodeListResponse(std::string_view body);

}  // namespace ravlo
