// The check of what an upload stored against the local file: the digest
// the service reports for a stored file must be the one of the bytes sent.
#pragma once

#include <string>

#include "client/outcome.h"
#include "client/service.h"

namespace ravlo {

// The failure line of an item whose stored copy differs from the file.
std::string mismatchLine(const std::string& item);

// The service's name of the stored file at ENTRY (such as
// "/files/a%20b.png"): its last element, percent-decoded.
std::string storedName(const std::string& entry);

// Checks STORED, the files ITEM's upload stored, against DETAILS: the
// digest of the file as sent and those the reply reported. Succeeds with
// the digest as 64 hex digits when every reported one matched it, with ""
// when there was nothing to compare. A stored file reported with another
// digest fails the item with mismatchLine() and is deleted from the service
// (best effort: the line then tells when the deletion failed).
Outcome<std::string> verifyStored(const Service& service, const std::string& item,
                                  const StoredFiles& stored, const UploadDetails& details,
                                  const net::WaitAround& aroundWait = nullptr);

}  // namespace ravlo
