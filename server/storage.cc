/*
 * Chooses the storage kind: a non-empty database setting opens shared storage, otherwise the local
 * root is opened.
 */
#include "server/storage.h"

#include "server/storage_local.h"
#include "server/storage_shared.h"

namespace ravlo::server {

Result<std::unique_ptr<Storage>> openStorage(const Settings& settings) {
  if (!settings.database.empty()) return openSharedStorage(settings);
  return openLocalStorage(settings.root, settings.partialExpiry);
}

}  // namespace ravlo::server
