// A PostgreSQL database for tests, header-only like temp_dir.h: the one
// RAVLO_TEST_DATABASE names (a libpq connection string; the test services'
// script exports it), else a cluster of the test program's own, made with
// Debian's PostgreSQL in a temporary folder, listening only on a socket
// there, and stopped when the program ends. Each test takes a schema of its
// own (TestSchema), so that tests sharing one database never meet. The
// program links libpq. POSIX only.
#pragma once

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace ravlo::test {

// A cluster in a temporary folder. As root its programs run as the user
// postgres, which refuses to run them as root.
struct LocalCluster {
  TempDir dir;
  std::string bin;       // the folder of initdb and pg_ctl
  std::string conninfo;  // empty when it did not start
  std::string failure;   // why

  LocalCluster() {
    if (FILE* config = popen("pg_config --bindir 2>/dev/null", "r")) {
      char line[4096] = {};
      if (fgets(line, sizeof line, config) != nullptr) bin = line;
      pclose(config);
    }
    while (!bin.empty() && (bin.back() == '\n' || bin.back() == ' ')) bin.pop_back();
    if (bin.empty()) {
      failure = "pg_config not found: run scripts/install-deps (libpq-dev postgresql)";
      return;
    }
    if (geteuid() == 0) {
      const passwd* user = getpwnam("postgres");
      if (user == nullptr || chown(dir.path.c_str(), user->pw_uid, user->pw_gid) != 0) {
        failure = "no user postgres to run PostgreSQL as: run scripts/install-deps";
        return;
      }
    }
    if (!run("initdb -D " + dir.file("data") + " -U postgres -A trust -E UTF8 --no-sync",
             "initdb.log")) {
      failure = "initdb failed; see " + dir.file("initdb.log");
      return;
    }
    if (!start()) {
      failure = "PostgreSQL did not start; see " + dir.file("server.log");
      return;
    }
    conninfo = "host=" + dir.path + " dbname=postgres user=postgres";
  }
  ~LocalCluster() {
    if (!conninfo.empty()) run("pg_ctl -D " + dir.file("data") + " -m immediate stop", "stop.log");
  }
  LocalCluster(const LocalCluster&) = delete;
  LocalCluster& operator=(const LocalCluster&) = delete;

  // Starts the cluster, and stops it (sessions are ended, not waited for),
  // as a test of an outage does; true when done.
  bool start() const {
    return run("pg_ctl -D " + dir.file("data") + " -l " + dir.file("server.log") + " -w -o \"-k " +
                   dir.path + " -c listen_addresses='' -c fsync=off\" start",
               "pg_ctl.log");
  }
  bool stop() const {
    return run("pg_ctl -D " + dir.file("data") + " -m fast -w stop", "stop.log");
  }

  // Runs the PostgreSQL program COMMAND, its output going to LOG in the
  // folder.
  bool run(const std::string& command, const std::string& log) const {
    std::string line = "cd / && ";
    if (geteuid() == 0) line += "runuser -u postgres -- ";
    line += bin + "/" + command + " >" + dir.file(log) + " 2>&1";
    return std::system(line.c_str()) == 0;
  }
};

// The test database's connection string; empty, with the reason in
// FAILURE, when there is none.
inline std::string testDatabase(std::string& failure) {
  if (const char* named = std::getenv("RAVLO_TEST_DATABASE"); named != nullptr && *named != '\0') {
    return named;
  }
  static LocalCluster cluster;
  failure = cluster.failure;
  return cluster.conninfo;
}

// A schema of its own in the test database, dropped with all it holds when
// the object goes, and a connection for the test's own statements.
struct TestSchema {
  std::string conninfo;
  std::string name;
  std::string failure;  // why there is none
  PGconn* conn = nullptr;

  TestSchema() {
    conninfo = testDatabase(failure);
    if (conninfo.empty()) return;
    conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      failure = std::string("test database: ") + PQerrorMessage(conn);
      return;
    }
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    name = "test_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device()());
    query("CREATE SCHEMA " + name);
    if (!failure.empty()) name.clear();
  }
  ~TestSchema() {
    if (!name.empty()) query("DROP SCHEMA " + name + " CASCADE");
    PQfinish(conn);
  }
  TestSchema(const TestSchema&) = delete;
  TestSchema& operator=(const TestSchema&) = delete;

  // Runs SQL with PARAMS (text) and returns the first value of its first
  // row; "" when it has none, and when it failed, with the reason in
  // FAILURE.
  std::string query(const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* result = PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    std::string value;
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      failure = PQresultErrorMessage(result);
    } else if (PQntuples(result) > 0) {
      value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    return value;
  }
};

}  // namespace ravlo::test
