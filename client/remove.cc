#include "client/remove.h"

#include "client/batch.h"
#include "client/reply.h"
#include "log/log.h"

namespace ravlo {
namespace {

// The outcome of one deletion.
struct deleteResult {
  std::string Name;
  bool Success = false;
  std::string Msg;  // shown when the deletion failed
};

void deleteItem(const Service& service, const std::string& filename,
                const std::function<void(deleteResult)>& post, const YieldSlot& yield) {
  auto reply = deleteFile(service, filename, yield);
  if (!reply) {
    post({filename, false, reply.error()});
    return;
  }
  // The first failed entry naming this very file explains it best.
  std::string msg = reply->Message;
  for (const auto& f : reply->Data.Failed) {
    if (f.Name == filename) {
      msg = f.Reason;
      break;
    }
  }
  post({filename, reply->Code == 0, std::move(msg)});
}

}  // namespace

void deleteHandle(const Service& service, const std::vector<std::string>& filenames) {
  runBatch<std::string, deleteResult>(
      filenames,
      [&](const std::string& filename, const std::function<void(deleteResult)>& post,
          const YieldSlot& yield) { deleteItem(service, filename, post, yield); },
      [](const deleteResult& r) { log::Println(r.Success ? r.Name : r.Msg); });
}

}  // namespace ravlo
