// Several ravlo-file-server processes on one shared storage, each on its own
// loopback port, with Debian's haproxy in front as the test's own child (its
// configuration written by scripts/shared-storage balancer-config). Each
// instance writes its standard error (the access log) to a file of its own,
// so that no pipe fills however many requests it serves. POSIX only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "server/settings.h"
#include "tests/process.h"
#include "tests/temp_dir.h"

namespace ravlo::test {

// The service's flags for the shared storage of SETTINGS.
std::vector<std::string> storageFlags(const server::Settings& settings);

class ServiceCluster {
 public:
  ServiceCluster() = default;
  ServiceCluster(const ServiceCluster&) = delete;
  ServiceCluster& operator=(const ServiceCluster&) = delete;
  ~ServiceCluster();  // stops the balancer, then the instances (SIGTERM)

  // Starts COUNT instances with FLAGS, and the balancer before them.
  Status start(int count, const std::vector<std::string>& flags);

  const std::string& url() const { return url_; }  // the balancer's
  int size() const { return static_cast<int>(instances_.size()); }
  const std::string& instanceURL(int i) const { return instances_.at(i)->url; }
  // What instance I wrote to its standard error so far.
  std::string log(int i) const;

  // What went wrong in the instances, for a test's failure message: those
  // that ended, and the lines of their logs other than the access log's.
  std::string trouble();

  // Ends instance I with SIGKILL.
  void kill(int i);
  // Starts instance I again, on a port of its own that the balancer does
  // not know.
  Status restart(int i);

 private:
  struct Instance {
    std::string log;  // its standard error
    std::optional<Process> process;
    std::string url;
  };
  // Starts INSTANCE, and waits until it tells its address.
  void launch(Instance& instance);
  Status awaitInstance(Instance& instance);
  Status startBalancer();

  TempDir dir_;
  std::vector<std::string> flags_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::optional<Process> balancer_;
  std::string url_;
};

// The first column of every row SQL gives on the database of CONNINFO.
Result<std::vector<std::string>> sqlColumn(const std::string& conninfo, const std::string& sql);

// What shared storage SETTINGS holds besides its named files: the keys of
// objects in the bucket that no name leads to, and the keys of unfinished
// multipart uploads ("multipart KEY").
Result<std::vector<std::string>> unnamedObjects(const server::Settings& settings);

}  // namespace ravlo::test
