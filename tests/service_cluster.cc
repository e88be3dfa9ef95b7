/*
 * Runs a group of server processes behind one haproxy, and looks straight into the database and
 * bucket they share. start launches the instances, reads from each one's output the address it
 * chose, and only then builds the balancer's configuration from those ports, so the balancer comes
 * last. An instance's Process, address and log file stay together in its Instance, which kill and
 * restart reuse. The functions at the end bypass the servers, so a test can compare what the
 * storage holds with what the servers say.
 */
#include "tests/service_cluster.h"

#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "server/object_credentials.h"
#include "server/object_store.h"
#include "tests/server_http.h"

namespace ravlo::test {
namespace {

using namespace std::chrono_literals;

constexpr char kHaproxy[] = "/usr/sbin/haproxy";
// How long an instance or the balancer may take to start on a busy machine.
constexpr auto kStartLimit = 60s;

// Starts PATH with ARGS (ARGV[0] is PATH), its standard error appended to
// the file LOG.
Process startLogged(const std::string& path, const std::vector<std::string>& args,
                    const std::string& log) {
  // The shell takes PATH as $0 and ARGS as $@, so neither needs quoting; LOG stands inside single
  // quotes and must not contain one. exec replaces the shell, so signals sent to the child's pid
  // reach the program itself.
  std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>>'" + log + "'", path};
  argv.insert(argv.end(), args.begin(), args.end());
  return startProcess("/bin/sh", argv);
}

// Whether something accepts connections on 127.0.0.1:PORT.
bool accepting(int port) {
  const int fd = server::connectRaw(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// The port of a URL "http://127.0.0.1:PORT".
std::string portOf(const std::string& url) {
  return url.substr(url.rfind(':') + 1);
}

std::string fileText(const std::string& path) {
  // A file that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Asks P to stop.
void stop(Process& p) {
  // kill with a pid of 0 or less would signal a whole group of processes, hence the first check.
  if (p.pid > 0 && !p.exited) ::kill(p.pid, SIGTERM);
}

}  // namespace

std::vector<std::string> storageFlags(const server::Settings& settings) {
  // Each flag and its value are separate arguments, and an empty setting is still passed, as an
  // empty argument.
  return {"--database",       settings.database,     "--s3-endpoint", settings.s3Endpoint,
          "--s3-bucket",      settings.s3Bucket,     "--s3-region",   settings.s3Region,
          "--s3-credentials", settings.s3Credentials};
}

ServiceCluster::~ServiceCluster() {
  if (balancer_) {
    stop(*balancer_);
    static_cast<void>(waitProcess(*balancer_, 10s));
  }
  // All are signalled before any is waited for, so that they shut down side by side.
  for (auto& instance : instances_) {
    if (instance->process) stop(*instance->process);
  }
  for (auto& instance : instances_) {
    if (instance->process) static_cast<void>(waitProcess(*instance->process, 30s));
  }
}

Status ServiceCluster::start(int count, const std::vector<std::string>& flags) {
  flags_ = flags;
  // Started together, then waited for.
  for (int i = 0; i < count; i++) {
    instances_.push_back(std::make_unique<Instance>());
    instances_.back()->log = dir_.file("instance" + std::to_string(i) + ".log");
    launch(*instances_.back());
  }
  for (auto& instance : instances_) {
    // The first failure ends the start; instances already launched stay in the list for the
    // destructor to stop.
    if (Status up = awaitInstance(*instance); !up) return up;
  }
  return startBalancer();
}

std::string ServiceCluster::log(int i) const {
  return fileText(instances_.at(i)->log);
}

std::string ServiceCluster::trouble() {
  // Matches an access line such as GET "/a"; any other line is reported as trouble.
  const std::regex access("^[A-Z]+ \"");
  std::string out;
  for (std::size_t i = 0; i < instances_.size(); i++) {
    const std::string name = "instance " + std::to_string(i);
    Process& process = *instances_[i]->process;
    // Called for the process state read just below, not for the text; the zero limit keeps it from
    // waiting.
    static_cast<void>(waitForOutput(process, "\x01", 0ms));
    if (process.exited) out += name + " ended with status " + std::to_string(process.status) + "\n";
    std::istringstream log(fileText(instances_[i]->log));
    for (std::string line; std::getline(log, line);) {
      if (!std::regex_search(line, access)) out += name + ": " + line + "\n";
    }
  }
  return out;
}

void ServiceCluster::kill(int i) {
  Instance& instance = *instances_.at(i);
  ::kill(instance.process->pid, SIGKILL);
  // Waiting here lets restart and trouble find the process marked as ended.
  static_cast<void>(waitProcess(*instance.process, 10s));
}

Status ServiceCluster::restart(int i) {
  Instance& instance = *instances_.at(i);
  if (!instance.process->exited) kill(i);
  launch(instance);
  return awaitInstance(instance);
}

void ServiceCluster::launch(Instance& instance) {
  // Port 0 lets the system pick a free port, which awaitInstance then learns from the output.
  std::vector<std::string> args{"--listen", "127.0.0.1:0"};
  args.insert(args.end(), flags_.begin(), flags_.end());
  // Drops the old process before the new one starts; emplace alone would do so only after.
  instance.process.reset();
  instance.process.emplace(startLogged(RAVLO_SERVER_BINARY, args, instance.log));
}

Status ServiceCluster::awaitInstance(Instance& instance) {
  // Waits for a whole line, so the address matched below cannot be cut short.
  if (!waitForOutput(*instance.process, "\n", kStartLimit)) {
    return fail("ravlo-file-server did not start", fileText(instance.log));
  }
  std::smatch m;
  if (!std::regex_search(instance.process->outText, m, std::regex("listening on (\\S+)"))) {
    return fail("ravlo-file-server", instance.process->outText);
  }
  instance.url = m[1];
  return Ok{};
}

Status ServiceCluster::startBalancer() {
  std::vector<std::string> args{"bash", RAVLO_SOURCE_DIR "/scripts/shared-storage",
                                "balancer-config", dir_.path};
  for (const auto& instance : instances_) args.push_back(portOf(instance->url));
  // The script picks a port that was free a moment ago: should haproxy
  // find it taken, it ends, and another is tried.
  for (int tries = 0; tries < 5; tries++) {
    // Run anew for each try to get another port; a failure of the script itself is not retried.
    ProcessResult config = runProcess("/bin/bash", args);
    std::smatch url, file;
    if (config.status != 0 ||
        !std::regex_search(config.out, url, std::regex("RAVLO_TEST_BALANCER=(\\S+)")) ||
        !std::regex_search(config.out, file, std::regex("RAVLO_TEST_BALANCER_CONFIG=(\\S+)"))) {
      return fail("shared-storage balancer-config", config.out + config.err);
    }
    balancer_.reset();
    // -db keeps haproxy in the foreground, so that its end shows on this child.
    balancer_.emplace(startLogged(kHaproxy, {"-db", "-f", file[1]}, dir_.file("haproxy.log")));
    const int port = std::stoi(portOf(url[1]));
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Ended: its port was taken.
      static_cast<void>(waitForOutput(*balancer_, "\x01", 20ms));
      // Checked before the port: if another program holds it, a connection would succeed though
      // haproxy has ended.
      if (balancer_->exited) break;
      if (accepting(port)) {
        url_ = url[1];
        return Ok{};
      }
    }
  }
  return fail("haproxy did not start", fileText(dir_.file("haproxy.log")));
}

Result<std::vector<std::string>> sqlColumn(const std::string& conninfo, const std::string& sql) {
  // PQconnectdb's object must be released even when connecting failed, so it is owned before its
  // status is checked.
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(conninfo.c_str()), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) return fail("connect", PQerrorMessage(conn.get()));
  std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(conn.get(), sql.c_str()), PQclear);
  const ExecStatusType status = PQresultStatus(result.get());
  // A statement that returns no rows is a success too, and gives an empty column.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    return fail(sql, PQresultErrorMessage(result.get()));
  }
  std::vector<std::string> column;
  for (int i = 0; i < PQntuples(result.get()); i++) {
    // Copied, since the text belongs to the result; an SQL NULL becomes an empty string.
    column.emplace_back(PQgetvalue(result.get(), i, 0));
  }
  return column;
}

Result<std::vector<std::string>> unnamedObjects(const server::Settings& settings) {
  auto credentials = server::loadObjectCredentials(settings.s3Credentials);
  if (!credentials) return std::move(credentials).takeError();
  server::ObjectStoreSettings store;
  store.endpoint = settings.s3Endpoint;
  store.bucket = settings.s3Bucket;
  store.region = settings.s3Region;
  server::ObjectStore objects(store, std::move(credentials).value());
  // Names are read once, before the listing: an object stored and named after this query would
  // count as unnamed, so uploads should be finished by now.
  auto named = sqlColumn(settings.database, "SELECT object_key FROM files");
  if (!named) return std::move(named).takeError();
  const std::set<std::string> keys(named->begin(), named->end());
  std::vector<std::string> unnamed;
  std::string next;
  do {
    auto page = objects.listObjects("", next);
    if (!page) return std::move(page).takeError();
    for (const server::ObjectInfo& object : page->objects) {
      if (keys.contains(object.key)) continue;
      // A listing may lag behind a deletion: only an object still there
      // counts.
      auto head = objects.headObject(object.key);
      // With k1 named, k2 not found and k3 still there, only k3 is reported; any other error ends
      // the search rather than hide an object.
      if (head) {
        unnamed.push_back(object.key);
      } else if (head.errorKind() != ErrorKind::kNotFound) {
        return std::move(head).takeError();
      }
    }
    next = page->continuation;
  } while (!next.empty());
  auto uploads = objects.listMultipartUploads("");
  if (!uploads) return std::move(uploads).takeError();
  for (const server::MultipartUpload& upload : *uploads) {
    unnamed.push_back("multipart " + upload.key);
  }
  return unnamed;
}

}  // namespace ravlo::test
