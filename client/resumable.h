// Resumable uploads (tus 1.0.0) for large files: the service is asked once
// per run whether it takes them; a file then goes up as one stream from the
// offset the service confirms, continued after cuts within the run and,
// through a record in the state folder, across runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/outcome.h"
#include "client/progress.h"
#include "client/service.h"
#include "net/retry.h"

namespace ravlo {

// Where uploads are created: the service's URL followed by "/uploads".
std::string creationURL(const Service& service);

// Whether an answer to OPTIONS of the creation URL advertises tus 1.0.0:
// a 200 or 204 with "Tus-Resumable: 1.0.0" and "1.0.0" among Tus-Version.
bool advertisesResumable(const ServiceReply& reply);

// Whether the service takes resumable uploads, asked once per run by the
// first item that needs to know; safe for concurrent use.
class ResumableRoute {
 public:
  bool offered(const Service& service);

 private:
  std::once_flag once_;
  bool offered_ = false;
};

// The "Upload-Metadata" value for a file named NAME.
std::string uploadMetadata(std::string_view name);

// Uploads the file at PATH to the service's resumable route; succeeds with
// the stored file as a form upload of it would name it. The failures are
// those of uploadFile. While the upload is unfinished its record is kept in
// the state folder (see state.h), so that a later run continues it; it is
// removed once the upload completes or fails for good. DETAILS gets the
// file's digest (hashed from its start beside the sending), the service's,
// and the bytes not sent again when an earlier run's upload was continued.
Outcome<StoredFiles> uploadResumable(const Service& service, const std::string& path,
                                     ItemMeter* meter = nullptr,
                                     const net::WaitAround& aroundWait = nullptr,
                                     UploadDetails* details = nullptr);

}  // namespace ravlo
