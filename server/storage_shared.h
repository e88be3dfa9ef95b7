// Shared storage behind the storage face: each stored file one object in an
// S3-compatible bucket, and the names, sizes, times, digests and unfinished
// resumable uploads in PostgreSQL, so that any number of services can serve
// the same files.
#pragma once

#include <memory>

#include "base/result.h"
#include "server/settings.h"
#include "server/storage.h"

namespace ravlo::server {

// Connects to the database and the bucket of SETTINGS, creates or migrates
// the schema, loads the names and starts following their changes.
Result<std::unique_ptr<Storage>> openSharedStorage(const Settings& settings);

}  // namespace ravlo::server
