// The start-up of a shared-storage service over many names: every row read
// from the names database (one cursor) and the in-memory listing index built
// from them, then pages read from it. Usage: name_index_load [NAMES]
// (default 1,000,000). The database is RAVLO_TEST_DATABASE's, else a
// cluster of its own started in a temporary folder; the rows go into a
// schema of their own, dropped at the end.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "server/index.h"
#include "server/name_db.h"
#include "tests/test_database.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ravlo::server;
  const long names = argc > 1 ? std::stol(argv[1]) : 1000000;
  ravlo::test::TestSchema schema;
  if (!schema.failure.empty()) {
    std::fprintf(stderr, "%s\n", schema.failure.c_str());
    return 1;
  }
  auto db = openNameDb({schema.conninfo, schema.name, "bench", 2});
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  // Filled in one statement, without the change notices.
  auto start = std::chrono::steady_clock::now();
  const std::string files = schema.name + ".files";
  schema.query("ALTER TABLE " + files + " DISABLE TRIGGER files_notify");
  schema.query("INSERT INTO " + files +
                   " (name, object_key, size, modified_sec, modified_nsec, sha256) "
                   "SELECT 'file-' || i || '.bin', 'object-' || i, i, 1700000000 + i / 3, "
                   "i % 1000, sha256(i::text::bytea) FROM generate_series(1, $1::bigint) i",
               {std::to_string(names)});
  schema.query("ALTER TABLE " + files + " ENABLE TRIGGER files_notify");
  schema.query("VACUUM ANALYZE " + files);
  if (!schema.failure.empty()) {
    std::fprintf(stderr, "%s\n", schema.failure.c_str());
    return 1;
  }
  std::printf("filled %ld names in %.2f s\n", names, secondsSince(start));

  start = std::chrono::steady_clock::now();
  std::vector<StoredFile> rows;
  rows.reserve(static_cast<size_t>(names));
  if (ravlo::Status loaded = loadAll(**db, [&](StoredFile f) { rows.push_back(std::move(f)); });
      !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  double load = secondsSince(start);
  start = std::chrono::steady_clock::now();
  FileIndex index;
  resetIndex(index, std::move(rows));
  double build = secondsSince(start);
  std::printf("loadAll: %zu rows in %.2f s; index built in %.2f s\n", index.files.size(), load,
              build);

  const size_t total = index.order.size();
  for (size_t at : {size_t{0}, total / 2, total > 100 ? total - 100 : 0}) {
    start = std::chrono::steady_clock::now();
    auto page = filesAt(index, at, at + 100);
    std::printf("page of %zu at %zu: %.3f ms\n", page.size(), at, secondsSince(start) * 1000);
  }
  return 0;
}
