/*
 * Deletes a list of names through the batch runner: one callback performs a deletion and posts its
 * outcome, the other records that outcome in the report and prints it. A dry run returns before
 * the batch starts, having only reported the names.
 */
#include "client/remove.h"

#include "client/batch.h"
#include "client/report.h"
#include "client/service.h"
#include "log/log.h"

namespace ravlo {
namespace {

// The outcome of one deletion.
struct deleteResult {
  std::string Name;
  Outcome<Ok> Done;
  int Attempts = 1;  // requests sent, each retry counted
};

}  // namespace

std::size_t deleteHandle(const Service& service, const std::vector<std::string>& filenames) {
  BatchReport report(service.settings);
  if (service.settings.dryRun) {
    for (const std::string& name : filenames) {
      report.wouldSend(name, std::nullopt);
      if (!report.json()) log::Printf("将删除: %s", name);
    }
    report.finish();
    return report.failures();
  }
  runBatch<std::string, deleteResult>(
      filenames, service.settings.transfers,
      [&](const std::string& filename, const std::function<void(deleteResult)>& post,
          const YieldSlot& yield) {
        int attempts = 1;
        // The attempt count is read only after deleteFile has returned, when no further retry can
        // change it.
        auto done = deleteFile(service, filename, countingAttempts(yield, attempts));
        post({filename, std::move(done), attempts});
      },
      [&](const deleteResult& r) {
        if (r.Done) {
          report.succeeded(r.Name, "", 0, r.Attempts);
        } else {
          report.failed(r.Name, r.Done.failure(), r.Attempts);
        }
        // Prints the name on success and the error text otherwise; in JSON mode plain lines would
        // break the output.
        if (!report.json()) log::Println(r.Done ? r.Name : r.Done.error());
      });
  report.finish();
  return report.failures();
}

}  // namespace ravlo
