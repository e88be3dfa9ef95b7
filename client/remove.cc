#include "client/remove.h"

#include "client/batch.h"
#include "client/service.h"
#include "log/log.h"

namespace ravlo {
namespace {

// The outcome of one deletion.
struct deleteResult {
  std::string Name;
  Outcome<Ok> Done;
};

}  // namespace

void deleteHandle(const Service& service, const std::vector<std::string>& filenames) {
  runBatch<std::string, deleteResult>(
      filenames,
      [&](const std::string& filename, const std::function<void(deleteResult)>& post,
          const YieldSlot& yield) {
        post({filename, deleteFile(service, filename, yield)});
      },
      [](const deleteResult& r) { log::Println(r.Done ? r.Name : r.Done.error()); });
}

}  // namespace ravlo
