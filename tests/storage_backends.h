// The storage a service test runs on: the local folder, or shared storage
// on the PostgreSQL and S3 services that scripts/shared-storage starts for a
// test run (it prints the RAVLO_TEST_* variables read here). Each test gets
// a database and a bucket of its own there. Without those services, the
// shared cases fail when CI is set and are skipped otherwise.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "server/hashing.h"
#include "server/name_db.h"
#include "server/object_credentials.h"
#include "server/object_store.h"
#include "server/service.h"
#include "server/settings.h"
#include "tests/loopback_service.h"
#include "tests/temp_dir.h"

namespace ravlo::test {

enum class Backend { kLocal, kShared };

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kLocal ? "Local" : "Shared";
}

inline constexpr char kSharedServicesMissing[] =
    "shared storage needs its test services: start them with "
    "eval \"$(scripts/shared-storage start DIR)\" (scripts/test does) and stop them with "
    "scripts/shared-storage stop DIR";

// Whether a test whose services are missing fails rather than skips.
inline bool servicesRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// The services that shared storage is tested on, from the environment.
struct SharedServices {
  std::string endpoint, bucket, region, credentials, database;
};

inline std::optional<SharedServices> sharedServices() {
  auto env = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  SharedServices s{env("RAVLO_TEST_S3_ENDPOINT"), env("RAVLO_TEST_S3_BUCKET"),
                   env("RAVLO_TEST_S3_REGION"), env("RAVLO_TEST_S3_CREDENTIALS"),
                   env("RAVLO_TEST_DATABASE")};
  if (s.endpoint.empty() || s.credentials.empty() || s.database.empty()) return std::nullopt;
  if (s.region.empty()) s.region = "us-east-1";
  return s;
}

// CONNINFO with its database replaced by NAME.
inline std::string withDatabase(const std::string& conninfo, const std::string& name) {
  std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(
      PQconninfoParse(conninfo.c_str(), nullptr), PQconninfoFree);
  std::string out;
  for (const PQconninfoOption* o = options.get(); o && o->keyword != nullptr; o++) {
    if (o->val == nullptr || std::string_view(o->keyword) == "dbname") continue;
    std::string value;
    for (char c : std::string_view(o->val)) {
      if (c == '\\' || c == '\'') value += '\\';
      value += c;
    }
    out += std::string(o->keyword) + "='" + value + "' ";
  }
  return out + "dbname=" + name;
}

// Runs SQL on the database of CONNINFO.
inline Status runSql(const std::string& conninfo, const std::string& sql) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  Status done = Ok{};
  if (PQstatus(conn) != CONNECTION_OK) {
    done = fail("connect", PQerrorMessage(conn));
  } else {
    PGresult* res = PQexec(conn, sql.c_str());
    if (PQresultStatus(res) != PGRES_COMMAND_OK && PQresultStatus(res) != PGRES_TUPLES_OK) {
      done = fail(sql, PQerrorMessage(conn));
    }
    PQclear(res);
  }
  PQfinish(conn);
  return done;
}

// A database and a bucket of one test's own on the shared services: the
// database is made empty and dropped at the end; the bucket is made by the
// service.
class SharedTestStorage {
 public:
  SharedTestStorage() = default;
  SharedTestStorage(const SharedTestStorage&) = delete;
  SharedTestStorage& operator=(const SharedTestStorage&) = delete;
  ~SharedTestStorage() {
    if (!name_.empty()) {
      static_cast<void>(
          runSql(services_.database, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"));
    }
  }

  Status open(const SharedServices& services) {
    services_ = services;
    std::string name = "ravlo-test-" + server::hexText(server::secureRandomBytes(8));
    if (Status made = runSql(services.database, "CREATE DATABASE \"" + name + "\""); !made) {
      return made;
    }
    name_ = "\"" + name + "\"";
    database_ = withDatabase(services.database, name);
    bucket_ = name;
    return Ok{};
  }

  // Stores NAME with CONTENT, and with TIME when given, as another service
  // on the same storage would: the object first, then its name.
  Status plant(const std::string& name, const std::string& content,
               std::optional<std::time_t> time) {
    auto credentials = server::loadObjectCredentials(services_.credentials);
    if (!credentials) return std::move(credentials).takeError();
    server::ObjectStoreSettings store;
    store.endpoint = services_.endpoint;
    store.bucket = bucket_;
    store.region = services_.region;
    server::ObjectStore objects(store, std::move(credentials).value());
    if (Status made = objects.ensureBucket(); !made) return made;
    server::NameDbOptions options;
    options.conninfo = database_;
    auto db = server::openNameDb(options);
    if (!db) return std::move(db).takeError();
    server::Hasher hash = server::newHasher();
    server::hashData(hash, content);
    server::NewFile file{"files/planted-" + server::hexText(server::secureRandomBytes(16)),
                         content.size(),
                         {},
                         server::finishHash(hash)};
    clock_gettime(CLOCK_REALTIME, &file.modified);
    if (time) file.modified = {*time, 0};
    if (Status added = server::addPendingObject(**db, file.objectKey); !added) return added;
    if (Status put = objects.putObject(file.objectKey, {content, file.sha256}); !put) return put;
    auto named = server::claimName(**db, name, file);
    if (!named) return std::move(named).takeError();
    if (*named != name) return fail("plant " + name, "taken; stored as " + *named);
    return Ok{};
  }

  // SETTINGS for a service on this storage.
  server::Settings settings(server::Settings settings) const {
    settings.database = database_;
    settings.s3Endpoint = services_.endpoint;
    settings.s3Bucket = bucket_;
    settings.s3Region = services_.region;
    settings.s3Credentials = services_.credentials;
    return settings;
  }

 private:
  SharedServices services_;
  std::string name_;  // quoted
  std::string database_;
  std::string bucket_;
};

// The base of a test of the service run on each storage choice: a shared
// case gets a database and a bucket of its own (see above for when it
// fails or skips instead), and the service it starts runs on them.
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (local()) return;
    auto services = sharedServices();
    if (!services && servicesRequired()) FAIL() << kSharedServicesMissing;
    if (!services) GTEST_SKIP() << kSharedServicesMissing;
    auto opened = shared.open(*services);
    ASSERT_TRUE(opened) << opened.error();
  }

  void TearDown() override { service.reset(); }

  bool local() const { return GetParam() == Backend::kLocal; }

  // Starts the service with SETTINGS on the test's storage: the folder
  // "root" in DIR, or the shared storage.
  void launch(server::Settings settings) {
    if (!local()) settings = shared.settings(settings);
    auto started = server::startLoopbackService(settings, dir.file("root"));
    ASSERT_TRUE(started) << started.error();
    service = std::move(started).value();
  }

  TempDir dir;
  SharedTestStorage shared;
  std::unique_ptr<server::Service> service;
};

}  // namespace ravlo::test
