// Records of unfinished resumable uploads, kept in the user's state folder
// between runs: one small file per local file and service, so that a later
// run continues an upload instead of starting it over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace ravlo {

struct UploadRecord {
  std::string service;        // the service's base URL
  std::string path;           // the local file's absolute path
  std::uint64_t size = 0;     // the file's size and modification time when
  std::int64_t modified = 0;  // the upload began (the system's own units)
  std::string location;       // the upload's address on the service
  std::int64_t expires = 0;   // when the service drops it, seconds since 1970; 0: unknown

  // Whether the record is of this very file: same size and time.
  bool sameFile(std::uint64_t s, std::int64_t m) const { return size == s && modified == m; }
};

// Where the record of PATH's upload to SERVICE lives in the folder DIR: a
// name made from a digest of both, so paths of any kind fit.
std::string recordPath(const std::string& dir, const std::string& service, const std::string& path);

std::string encodeRecord(const UploadRecord& record);
Result<UploadRecord> decodeRecord(std::string_view text);

// The record of PATH's upload to SERVICE in DIR: nothing when there is none,
// an error when one is there but can't be read.
Result<std::optional<UploadRecord>> loadRecord(const std::string& dir, const std::string& service,
                                               const std::string& path);

// Writes RECORD into DIR (made when missing, the user's only), atomically.
Status saveRecord(const std::string& dir, const UploadRecord& record);

// Removes the record of PATH's upload to SERVICE; quietly when there is none.
void dropRecord(const std::string& dir, const std::string& service, const std::string& path);

// Removes the records in DIR whose upload expired before NOW (seconds since
// 1970).
void dropExpiredRecords(const std::string& dir, std::int64_t now);

}  // namespace ravlo
