/*
 * Keeps the names of stored files, the objects behind them and unfinished uploads in PostgreSQL.
 * Calls borrow a connection from a shared pool; those that need several statements to hold
 * together run them in one transaction. An object key starts as 'writing' in pending_objects,
 * leaves it when a file or upload piece takes it up, and returns as 'remove' when dropped, until
 * it is forgotten. Uploads are written under a lease whose token is checked again in each writing
 * transaction. Added and removed names also reach listeners over a separate connection through a
 * trigger.
 */
#include "server/name_db.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <type_traits>

#include "server/hashing.h"
#include "server/names.h"

namespace ravlo::server {
namespace {

// Numbers above this are never handed out, as in the local folder.
constexpr int kMaxNumbered = 1000000;
// Numbered forms looked up at once when claiming a name: the first batch,
// and the most, as batches double.
constexpr int kFirstBatch = 16;
// The cap keeps one lookup's parameter small: at most 1024 candidate names are joined into a
// single string, however crowded a name is.
constexpr int kMaxBatch = 1024;
// Rows fetched at once when loading every name.
constexpr int kFetchRows = 10000;
// Advisory lock keys: the migrations, and the count of unfinished uploads.
constexpr std::string_view kMigrationLock = "7423106361020397001";
// Advisory locks belong to the whole database, not to a schema, so services that use different
// schemas of one database also wait for each other on these keys. The two keys must differ, or
// creating an upload would wait for a running migration.
constexpr std::string_view kUploadsLock = "7423106361020397002";

// Each migration takes the schema from the version before it to its own.
struct Migration {
  // Compared with the highest version noted in schema_version; a migration at or below that number
  // is skipped.
  int version;
  const char* sql;
};

// Entries must stay in ascending order: migrate() takes the last one as the latest version and
// applies them front to back. A database that has noted a version does not run its SQL again, so a
// schema change needs a new entry, not an edit to an old one. The trigger announces inserts and
// deletes but not updates of files. Channel names are cut so that 12 characters of prefix and 50
// of schema make 62, within PostgreSQL's limit of 63 bytes.
constexpr Migration kMigrations[] = {
    {1, R"sql(
CREATE TABLE files (
  id bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
  name text COLLATE "C" PRIMARY KEY,
  object_key text NOT NULL UNIQUE,
  size bigint NOT NULL,
  modified_sec bigint NOT NULL,
  modified_nsec integer NOT NULL,
  sha256 bytea NOT NULL
);
-- The listing order: newest first, files of the same time by name.
CREATE INDEX files_listing ON files (modified_sec DESC, modified_nsec DESC, name);

-- Objects being written ('writing') or to be deleted ('remove').
CREATE TABLE pending_objects (
  object_key text PRIMARY KEY,
  state text NOT NULL CHECK (state IN ('writing', 'remove')),
  instance text NOT NULL,
  touched timestamptz NOT NULL DEFAULT clock_timestamp()
);
CREATE INDEX pending_objects_state ON pending_objects (state, touched);

CREATE TABLE uploads (
  id text PRIMARY KEY,
  length bigint NOT NULL,
  name text NOT NULL,
  metadata text NOT NULL,
  owner text NOT NULL,
  expires bigint NOT NULL,
  "offset" bigint NOT NULL DEFAULT 0,
  stored_name text NOT NULL DEFAULT '',
  sha256 bytea NOT NULL DEFAULT '',
  lease text NOT NULL DEFAULT '',
  lease_until timestamptz NOT NULL DEFAULT '-infinity'
);
CREATE INDEX uploads_owner ON uploads (owner);
CREATE INDEX uploads_expires ON uploads (expires);

CREATE TABLE upload_pieces (
  upload_id text NOT NULL REFERENCES uploads (id) ON DELETE CASCADE,
  sequence integer NOT NULL,
  object_key text NOT NULL,
  size bigint NOT NULL,
  PRIMARY KEY (upload_id, sequence)
);
CREATE INDEX upload_pieces_key ON upload_pieces (object_key);

-- Every added and removed name is announced on the schema's channel.
CREATE FUNCTION files_channel(text) RETURNS text LANGUAGE sql IMMUTABLE
  AS $$ SELECT 'ravlo_files:' || left($1, 50) $$;
CREATE FUNCTION files_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    PERFORM pg_notify(files_channel(TG_TABLE_SCHEMA),
                      concat_ws(E'\t', '+', NEW.id, NEW.size, NEW.modified_sec,
                                NEW.modified_nsec, encode(NEW.sha256, 'hex'), NEW.name));
  ELSE
    PERFORM pg_notify(files_channel(TG_TABLE_SCHEMA), concat_ws(E'\t', '-', OLD.id, OLD.name));
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER files_notify AFTER INSERT OR DELETE ON files
  FOR EACH ROW EXECUTE FUNCTION files_changed();
)sql"},
};

// Lets ResultPtr free a libpq result on each return path, early error returns included.
struct ResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultClear>;
using Params = std::vector<std::string>;

// The first line of libpq's message.
std::string messageOf(PGconn* conn, const PGresult* result) {
  // The statement's own message comes first. It is empty when there is no result or the result
  // holds no error, and then the connection's message is used. PostgreSQL puts details and hints
  // on later lines, which are cut off below.
  const char* text = result != nullptr ? PQresultErrorMessage(result) : "";
  if (*text == '\0') text = PQerrorMessage(conn);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  return line.empty() ? "unknown failure" : std::string(line);
}

// Whether a failure is the connection's (lost, refused, the server going
// down or out of connections) rather than the statement's.
bool connectionFault(PGconn* conn, const PGresult* result) {
  if (PQstatus(conn) != CONNECTION_OK) return true;
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // Without an SQLSTATE, a missing result counts as the connection's fault, while a result without
  // a code counts as the statement's. So dbError(conn, nullptr) gives kUnavailable whatever the
  // connection's status says.
  if (state == nullptr) return result == nullptr;
  std::string_view code(state);
  // Class 08 is connection exceptions, 57P the server shutting down or not yet accepting
  // connections, and 53 insufficient resources, such as 53300 for too many connections. A unique
  // violation, 23505, matches none of them and stays an ordinary error.
  return code.starts_with("08") || code.starts_with("57P") || code.starts_with("53");
}

Error dbError(PGconn* conn, const PGresult* result) {
  Error error = fail("database", messageOf(conn, result));
  // The kind matters beyond the caller's message: withConnection() reads kUnavailable as a sign
  // that the connection must not go back to the pool.
  if (connectionFault(conn, result)) error.kind = ErrorKind::kUnavailable;
  return error;
}

// Runs one statement with PARAMS, all passed as text parameters.
Result<ResultPtr> run(PGconn* conn, const char* sql, const Params& params = {}) {
  // These pointers refer to the strings in params, which therefore have to stay unchanged until
  // PQexecParams returns.
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  // No parameter types are given, so the server infers them from the SQL: a "$1" compared with a
  // bigint column is read as bigint. The final 0 asks for results as text, which number() and
  // field() rely on.
  ResultPtr result(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                nullptr, nullptr, 0));
  ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return dbError(conn, result.get());
  return result;
}

// Runs fixed SQL text that may hold several statements.
Status runScript(PGconn* conn, const char* sql) {
  // PQexec accepts several statements but takes no parameters, so values from outside must not be
  // pasted into the text unquoted. It returns the result of the last statement run, and a failing
  // statement stops the rest, so checking that one result is enough.
  ResultPtr result(PQexec(conn, sql));
  ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return dbError(conn, result.get());
  return Ok{};
}

int rows(const ResultPtr& result) {
  return PQntuples(result.get());
}

// The rows a statement changed.
std::string_view changed(const ResultPtr& result) {
  // The count comes as text, so callers compare it with "1". It is empty for statements that have
  // no row count.
  return PQcmdTuples(result.get());
}

// The view points into the result's memory, so the result must outlive it; callers that keep a
// value copy it into a string. A NULL column reads as an empty view, the same as empty text.
std::string_view field(const ResultPtr& result, int row, int column) {
  return {PQgetvalue(result.get(), row, column),
          static_cast<size_t>(PQgetlength(result.get(), row, column))};
}

// Parses a decimal column or notification field. Text that is no number, or is out of range for N,
// leaves n at 0 and reports nothing, so it suits values the schema already holds as integers.
template <class N>
N number(std::string_view text) {
  N n{};
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// Yields an empty digest, not an error, when hexBytes() gives no value.
std::string digestOf(std::string_view hex) {
  return hexBytes(hex).value_or(std::string());
}

// Opens one connection, used both for the pool and for the change feed; role is a suffix that
// tells them apart in the application name. Every failure to connect is marked kUnavailable, a
// refused login included, since the status is checked before any statement runs.
Result<ConnPtr> connect(const NameDbOptions& options, std::string_view role) {
  // PostgreSQL keeps 63 bytes of an application name, so a longer one is cut here first.
  std::string application = ("ravlo " + options.instance + std::string(role)).substr(0, 63);
  // Later entries override earlier ones: the connection string may change
  // the time limit and the application name, not the encoding.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding",
                        nullptr};
  const char* values[] = {"10", application.c_str(), options.conninfo.c_str(), "UTF8", nullptr};
  // With expand_dbname set, a dbname that is a connection string is unpacked at its place in the
  // list. That is why its position matters: what stands before it are defaults, what stands after
  // it is fixed.
  ConnPtr conn(PQconnectdbParams(keys, values, /*expand_dbname=*/1));
  if (!conn) return Error{"database: out of memory", ErrorKind::kUnavailable};
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    Error error = fail("database", messageOf(conn.get(), nullptr));
    error.kind = ErrorKind::kUnavailable;
    return error;
  }
  // Notices ("already exists, skipping", the server's farewell) are not
  // failures and go nowhere.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  if (!options.schema.empty()) {
    // The false makes the setting last for the session rather than one transaction, so the
    // unqualified table names in later statements resolve to this schema. quote_ident keeps a name
    // with capitals or commas a single identifier.
    auto set = run(conn.get(), "SELECT set_config('search_path', quote_ident($1), false)",
                   {options.schema});
    if (!set) return std::move(set).takeError();
  }
  return conn;
}

// Takes a connection from the pool, or makes one when none is idle and
// fewer than the most are open.
Result<ConnPtr> take(NameDb& db) {
  {
    std::unique_lock lock(db.mutex);
    // Waits without a time limit while all connections are lent out. A body running inside
    // withConnection() must therefore not ask the pool for another one: with a pool of one it
    // would wait for itself forever.
    db.freed.wait(lock, [&] { return !db.idle.empty() || db.made < db.options.connections; });
    if (!db.idle.empty()) {
      // The connection given back last is lent first.
      ConnPtr conn = std::move(db.idle.back());
      db.idle.pop_back();
      return conn;
    }
    // The place is counted before connecting and the lock is released, so other threads can take
    // and give while this one waits for the server, and the total still cannot pass the limit.
    db.made++;
  }
  auto conn = connect(db.options, "");
  if (!conn) {
    std::lock_guard lock(db.mutex);
    // A failed attempt returns its place and wakes one waiter, which can then try to connect
    // itself; without this the pool would shrink by one with each failure.
    db.made--;
    db.freed.notify_one();
  }
  return conn;
}

// Gives a connection back, or closes it when it broke: then the idle ones
// are closed too, since what broke it (a restart of the database, the
// network) most likely broke them as well.
void give(NameDb& db, ConnPtr conn, bool broken) {
  // A connection still inside a transaction, say because its ROLLBACK failed, counts as broken
  // too. Lent again, it would run the next caller's statements in the old transaction.
  broken = broken || PQstatus(conn.get()) != CONNECTION_OK ||
           PQtransactionStatus(conn.get()) != PQTRANS_IDLE;
  // Declared outside the lock's scope so that the idle connections are closed after the mutex is
  // released. The broken one is closed when the parameter goes out of scope.
  std::vector<ConnPtr> closed;
  {
    std::lock_guard lock(db.mutex);
    if (broken) {
      closed = std::move(db.idle);
      db.idle.clear();
      // Counts out the idle connections and the broken one, while those lent to other threads stay
      // counted. With 4 made, 2 idle and 1 broken, made falls to 1: the one still in use
      // elsewhere.
      db.made -= closed.size() + 1;
    } else {
      db.idle.push_back(std::move(conn));
    }
    // Wakes all waiters, as a broken connection may free several places at once.
    db.freed.notify_all();
  }
}

// Calls BODY with a connection of the pool.
template <class F>
std::invoke_result_t<F, PGconn*> withConnection(NameDb& db, F body) {
  auto conn = take(db);
  if (!conn) return std::move(conn).takeError();
  auto result = body(conn->get());
  // An ordinary failure, such as a violated constraint or a lease taken over, leaves the
  // connection usable; kUnavailable does not. The body must therefore pass on the error kind it
  // got from run().
  bool broken = !result && result.errorKind() == ErrorKind::kUnavailable;
  give(db, std::move(*conn), broken);
  return result;
}

// Calls BODY within a transaction, committed when BODY succeeds.
template <class F>
std::invoke_result_t<F, PGconn*> transact(NameDb& db, F body) {
  return withConnection(db, [&](PGconn* conn) -> std::invoke_result_t<F, PGconn*> {
    if (Status begun = runScript(conn, "BEGIN"); !begun) return std::move(begun).takeError();
    // The body must return the error of any statement that fails. PostgreSQL answers COMMIT in a
    // failed transaction with a rollback and no error, so a swallowed failure would look like
    // success here while nothing was stored.
    auto result = body(conn);
    if (!result) {
      // The body's error is what the caller needs, so a failing ROLLBACK is not reported; give()
      // notices the open transaction and closes the connection.
      static_cast<void>(runScript(conn, "ROLLBACK"));
      return result;
    }
    // The result counts only once COMMIT went through. After a connection lost at this point the
    // caller gets an error, although the server may have committed.
    if (Status committed = runScript(conn, "COMMIT"); !committed) {
      return std::move(committed).takeError();
    }
    return result;
  });
}

// Brings the schema up to the latest version; it has to run inside a transaction. The lock lasts
// until that transaction ends, so of several services starting at once the first migrates and the
// others then read the version it noted. The lock comes before CREATE TABLE IF NOT EXISTS, since
// two sessions running that at the same time can still collide.
Status migrate(PGconn* conn) {
  if (auto locked = run(conn, "SELECT pg_advisory_xact_lock($1)", {std::string(kMigrationLock)});
      !locked) {
    return std::move(locked).takeError();
  }
  if (Status made = runScript(conn,
                              "CREATE TABLE IF NOT EXISTS schema_version ("
                              "version integer PRIMARY KEY, "
                              "applied timestamptz NOT NULL DEFAULT now())");
      !made) {
    return made;
  }
  auto current = run(conn, "SELECT coalesce(max(version), 0) FROM schema_version");
  if (!current) return std::move(current).takeError();
  int version = number<int>(field(*current, 0, 0));
  int latest = std::end(kMigrations)[-1].version;
  // An older service stops here rather than work on tables whose layout it does not know.
  if (version > latest) {
    return fail("database", "its schema (version " + std::to_string(version) +
                                ") is newer than this service knows (version " +
                                std::to_string(latest) + ")");
  }
  for (const auto& migration : kMigrations) {
    if (migration.version <= version) continue;
    // Each step and its note are in the caller's single transaction, so a failure in a later
    // migration also undoes the earlier ones of this run.
    if (Status done = runScript(conn, migration.sql); !done) return done;
    if (auto noted = run(conn, "INSERT INTO schema_version (version) VALUES ($1)",
                         {std::to_string(migration.version)});
        !noted) {
      return std::move(noted).takeError();
    }
  }
  return Ok{};
}

// Takes KEY off the objects being written, as it is put to use.
Status settle(PGconn* conn, const std::string& key) {
  auto done =
      run(conn, "DELETE FROM pending_objects WHERE object_key = $1 AND state = 'writing'", {key});
  if (!done) return std::move(done).takeError();
  // Zero rows means the key was not announced, was already used, or was marked 'remove' by
  // objectsToRemove(). Failing here rolls back the caller's transaction, so no file or piece is
  // recorded for an object that is about to be deleted.
  if (changed(*done) != "1") return fail("database", "object " + key + " is not pending");
  return Ok{};
}

// Form 0 is the wanted name itself; higher numbers go through numberedName().
std::string candidateName(std::string_view wanted, int n) {
  return n == 0 ? std::string(wanted) : numberedName(wanted, n);
}

// Adds FILE's row under the first free form of WANTED: the free forms are
// looked up in batches, and the unique constraint decides; a form taken
// meanwhile by another transaction makes the search go on from there.
Result<std::string> insertFree(PGconn* conn, std::string_view wanted, const NewFile& file) {
  // Candidates are joined with '/' and split again in SQL, so a '/' within the name would break
  // one candidate into several and shift the numbering.
  if (wanted.find('/') != std::string_view::npos) return fail("database", "invalid name");
  int n = 0;
  int batch = kFirstBatch;
  while (n <= kMaxNumbered) {
    std::string candidates;
    // The last batch is cut so that kMaxNumbered itself is still tried but nothing beyond it.
    int end = std::min(n + batch, kMaxNumbered + 1);
    for (int i = n; i < end; i++) {
      if (i > n) candidates += '/';
      candidates += candidateName(wanted, i);
    }
    // WITH ORDINALITY counts from 1, so "c.n - 1" is an offset from n. If n is 16 and the third
    // candidate is the first free one, the query gives 2 and the name tried is form 18.
    auto firstFree =
        run(conn,
            "SELECT c.n - 1 FROM string_to_table($1, '/') WITH ORDINALITY AS c(name, n) "
            "WHERE NOT EXISTS (SELECT 1 FROM files f WHERE f.name = c.name) "
            "ORDER BY c.n LIMIT 1",
            {candidates});
    if (!firstFree) return std::move(firstFree).takeError();
    if (rows(*firstFree) == 0) {
      // The whole batch is taken. The searches cover forms 0 to 15, then 16 to 47, then 48 to 111,
      // doubling up to 1024 forms at a time.
      n = end;
      batch = std::min(batch * 2, kMaxBatch);
      continue;
    }
    n += number<int>(field(*firstFree, 0, 0));
    std::string name = candidateName(wanted, n);
    // When another transaction has inserted the same name but not yet committed, this waits for
    // its outcome. ON CONFLICT DO NOTHING then reports zero rows instead of an error, which would
    // have spoiled the whole transaction; the loop looks again from the same n.
    auto added =
        run(conn,
            "INSERT INTO files (name, object_key, size, modified_sec, modified_nsec, "
            "sha256) VALUES ($1, $2, $3, $4, $5, decode($6, 'hex')) "
            "ON CONFLICT (name) DO NOTHING",
            {name, file.objectKey, std::to_string(file.size), std::to_string(file.modified.tv_sec),
             std::to_string(file.modified.tv_nsec), hexText(file.sha256)});
    if (!added) return std::move(added).takeError();
    if (changed(*added) == "1") return name;
  }
  return fail("database", "no free name for " + std::string(wanted));
}

// The statement that puts the objects of the rows FROM (a FROM clause
// without its keyword, of rows with an object_key) among the objects to
// remove, as the instance's that the parameter INSTANCE ("$2") names.
std::string removalOf(std::string_view from, std::string_view instance) {
  // The conflict clause covers a key that already has a pending row: it is switched to 'remove',
  // and its instance stays as it was. Since the row is updated rather than skipped, a RETURNING
  // clause added by the caller still yields the key.
  return "INSERT INTO pending_objects (object_key, state, instance) "
         "SELECT object_key, 'remove', " +
         std::string(instance) + " FROM " + std::string(from) +
         " ON CONFLICT (object_key) DO UPDATE SET state = 'remove'";
}

// Moves the pieces of the upload ID, but for the object KEEP, to the
// objects to remove.
Status dropPieces(PGconn* conn, std::string_view id, std::string_view keep,
                  const std::string& instance) {
  // The keys are copied to the objects to remove before the piece rows go; in the other order
  // nothing would name the objects any more. The object kept back loses its piece row as well, so
  // the caller must have it recorded elsewhere.
  std::string sql = removalOf("upload_pieces WHERE upload_id = $1 AND object_key <> $2", "$3");
  auto moved = run(conn, sql.c_str(), {std::string(id), std::string(keep), instance});
  if (!moved) return std::move(moved).takeError();
  auto gone = run(conn, "DELETE FROM upload_pieces WHERE upload_id = $1", {std::string(id)});
  if (!gone) return std::move(gone).takeError();
  return Ok{};
}

// Six columns, numbered 0 to 5 in fileAt(). The order is shared with it, and a query that appends
// a column finds it at index 6, as findName() does.
constexpr const char* kFileColumns =
    "name, id, size, modified_sec, modified_nsec, encode(sha256, 'hex')";

// The stored file in ROW of a result whose columns begin with kFileColumns.
StoredFile fileAt(const ResultPtr& result, int row) {
  StoredFile file;
  file.name = field(result, row, 0);
  file.identity = number<std::uint64_t>(field(result, row, 1));
  file.size = number<std::uint64_t>(field(result, row, 2));
  file.modified.tv_sec = number<std::time_t>(field(result, row, 3));
  file.modified.tv_nsec = number<long>(field(result, row, 4));
  file.sha256 = digestOf(field(result, row, 5));
  return file;
}

// The values of a result's first column, row by row.
std::vector<std::string> firstColumn(const ResultPtr& result) {
  std::vector<std::string> values;
  for (int i = 0; i < rows(result); i++) values.emplace_back(field(result, i, 0));
  return values;
}

// The order must match uploadAt(). The tenth column is worked out by the database, so whether a
// lease still runs depends on one clock even when several machines share the uploads.
constexpr const char* kUploadColumns =
    "id, length, name, metadata, owner, expires, \"offset\", stored_name, encode(sha256, 'hex'), "
    "lease_until > clock_timestamp()";

UploadRecord uploadAt(const ResultPtr& result, int row) {
  UploadRecord r;
  r.id = field(result, row, 0);
  r.length = number<std::uint64_t>(field(result, row, 1));
  r.name = field(result, row, 2);
  r.metadata = field(result, row, 3);
  r.owner = field(result, row, 4);
  r.expires = number<std::time_t>(field(result, row, 5));
  r.offset = number<std::uint64_t>(field(result, row, 6));
  r.storedName = field(result, row, 7);
  r.sha256 = digestOf(field(result, row, 8));
  r.held = field(result, row, 9) == "t";
  return r;
}

// The failure of a writer whose upload was taken over.
Error takenOver(const UploadClaim& claim) {
  Error error = fail("database", "upload " + claim.upload.id + " was taken over");
  // kNotFound lets a writer tell a lost lease from a database failure, and keeps the healthy
  // connection in the pool.
  error.kind = ErrorKind::kNotFound;
  return error;
}

// Locks the claimed upload's row and returns its offset and length; an
// error of kind kNotFound once it was taken over.
Result<std::pair<std::uint64_t, std::uint64_t>> lockClaimed(PGconn* conn,
                                                            const UploadClaim& claim) {
  // The row lock lasts to the end of the transaction, so a takeover waits until the writer has
  // committed, or comes first and leaves no matching lease. The lease's end time is not checked: a
  // writer whose lease ran out may go on until someone else claims the upload.
  auto row =
      run(conn, "SELECT \"offset\", length FROM uploads WHERE id = $1 AND lease = $2 FOR UPDATE",
          {claim.upload.id, claim.lease});
  if (!row) return std::move(row).takeError();
  if (rows(*row) == 0) return takenOver(claim);
  return std::pair{number<std::uint64_t>(field(*row, 0, 0)),
                   number<std::uint64_t>(field(*row, 0, 1))};
}

std::string seconds(std::chrono::seconds s) {
  return std::to_string(s.count());
}

// Reads what the files_changed() trigger sends: "+" with seven fields or "-" with three, separated
// by tabs. Text with too few tabs gives nullopt.
std::optional<NameChange> parseChange(std::string_view payload) {
  std::vector<std::string_view> parts;
  size_t fields = payload.starts_with('+') ? 7 : 3;
  while (parts.size() + 1 < fields) {
    size_t tab = payload.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    parts.push_back(payload.substr(0, tab));
    payload.remove_prefix(tab + 1);
  }
  // The name takes whatever remains, so it may hold tabs itself. In "-", "12", "a<tab>b" the loop
  // cuts off two fields and leaves the name "a<tab>b" whole.
  parts.push_back(payload);  // the name, last
  NameChange change;
  change.added = parts[0] == "+";
  change.file.identity = number<std::uint64_t>(parts[1]);
  change.file.name = parts.back();
  if (change.added) {
    change.file.size = number<std::uint64_t>(parts[2]);
    change.file.modified.tv_sec = number<std::time_t>(parts[3]);
    change.file.modified.tv_nsec = number<long>(parts[4]);
    change.file.sha256 = digestOf(parts[5]);
  }
  return change;
}

}  // namespace

void ConnClose::operator()(pg_conn* conn) const {
  PQfinish(conn);
}

Status checkConninfo(std::string_view conninfo) {
  char* error = nullptr;
  // Only parses the text, without connecting. It accepts both keyword and URI forms and fills in
  // no defaults, so a password from the environment or the password file is not seen below.
  PQconninfoOption* options = PQconninfoParse(std::string(conninfo).c_str(), &error);
  if (options == nullptr) {
    // The message belongs to libpq and is copied before it is freed; a null one means memory ran
    // out.
    std::string text = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return fail("database connection", text);
  }
  bool password = false;
  for (auto* o = options; o->keyword != nullptr; o++) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val != '\0') {
      password = true;
    }
  }
  PQconninfoFree(options);
  if (password) {
    return fail("database connection",
                "holds a password; give it in libpq's password file (PGPASSFILE or ~/.pgpass)");
  }
  return Ok{};
}

Result<std::unique_ptr<NameDb>> openNameDb(NameDbOptions options) {
  if (Status checked = checkConninfo(options.conninfo); !checked) {
    return std::move(checked).takeError();
  }
  // The instance marks the rows this service writes to pending_objects and begins its lease
  // tokens; a random one is made when none is given.
  if (options.instance.empty()) options.instance = hexText(secureRandomBytes(8));
  // With a limit of 0, take() would wait forever.
  options.connections = std::max<std::size_t>(options.connections, 1);
  auto db = std::make_unique<NameDb>();
  db->options = std::move(options);
  // Also the first use of the pool, so opening fails when the database cannot be reached. The
  // connection stays idle in the pool for the next call.
  if (Status migrated = transact(*db, [](PGconn* conn) { return migrate(conn); }); !migrated) {
    return std::move(migrated).takeError();
  }
  return db;
}

Result<int> schemaVersion(NameDb& db) {
  return withConnection(db, [](PGconn* conn) -> Result<int> {
    auto version = run(conn, "SELECT coalesce(max(version), 0) FROM schema_version");
    if (!version) return std::move(version).takeError();
    return number<int>(field(*version, 0, 0));
  });
}

// Records a finished object under the first free form of wanted and returns that name. Settling
// the key and inserting the file share a transaction: on failure the object is still pending, so
// objectsToRemove() can find it later.
Result<std::string> claimName(NameDb& db, std::string_view wanted, const NewFile& file) {
  return transact(db, [&](PGconn* conn) -> Result<std::string> {
    if (Status settled = settle(conn, file.objectKey); !settled) {
      return std::move(settled).takeError();
    }
    return insertFree(conn, wanted, file);
  });
}

Result<std::optional<NamedObject>> findName(NameDb& db, std::string_view name) {
  return withConnection(db, [&](PGconn* conn) -> Result<std::optional<NamedObject>> {
    std::string sql =
        std::string("SELECT ") + kFileColumns + ", object_key FROM files WHERE name = $1";
    auto row = run(conn, sql.c_str(), {std::string(name)});
    if (!row) return std::move(row).takeError();
    if (rows(*row) == 0) return std::optional<NamedObject>();
    NamedObject found;
    found.file = fileAt(*row, 0);
    found.objectKey = field(*row, 0, 6);
    return std::optional(std::move(found));
  });
}

Result<std::optional<std::string>> removeName(NameDb& db, std::string_view name) {
  return withConnection(db, [&](PGconn* conn) -> Result<std::optional<std::string>> {
    // Deleting the file and queueing its object are one statement, so neither happens without the
    // other and no explicit transaction is needed. The outer RETURNING hands back the key, and no
    // row means there was no such name.
    std::string sql = "WITH gone AS (DELETE FROM files WHERE name = $1 RETURNING object_key) " +
                      removalOf("gone", "$2") + " RETURNING object_key";
    auto gone = run(conn, sql.c_str(), {std::string(name), db.options.instance});
    if (!gone) return std::move(gone).takeError();
    if (rows(*gone) == 0) return std::optional<std::string>();
    return std::optional<std::string>(field(*gone, 0, 0));
  });
}

// Passes on files in no particular order, in batches, so that a large table is not held in memory
// at once. If a fetch fails midway, each has already been called for the earlier files. It runs
// while a connection is lent out, so it must not use the pool itself.
Status loadAll(NameDb& db, const std::function<void(StoredFile)>& each) {
  return transact(db, [&](PGconn* conn) -> Status {
    std::string declare = std::string("DECLARE every_name NO SCROLL CURSOR FOR SELECT ") +
                          kFileColumns + " FROM files";
    // A cursor like this lives only within a transaction, which is why the function uses
    // transact() although it only reads.
    if (Status declared = runScript(conn, declare.c_str()); !declared) return declared;
    const std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM every_name";
    for (;;) {
      auto batch = run(conn, fetch.c_str());
      if (!batch) return std::move(batch).takeError();
      int count = rows(*batch);
      for (int i = 0; i < count; i++) each(fileAt(*batch, i));
      // A short batch is the last one. With exactly 20000 files a third fetch returns no rows and
      // ends the loop.
      if (count < kFetchRows) return Ok{};
    }
  });
}

// Announces a key as being written, which settle() later requires. A key that is already pending
// violates the primary key and gives an error.
Status addPendingObject(NameDb& db, std::string_view key) {
  return withConnection(db, [&](PGconn* conn) -> Status {
    auto added = run(conn,
                     "INSERT INTO pending_objects (object_key, state, instance) "
                     "VALUES ($1, 'writing', $2)",
                     {std::string(key), db.options.instance});
    if (!added) return std::move(added).takeError();
    return Ok{};
  });
}

Result<bool> touchPendingObject(NameDb& db, std::string_view key) {
  return withConnection(db, [&](PGconn* conn) -> Result<bool> {
    auto touched = run(conn,
                       "UPDATE pending_objects SET touched = clock_timestamp() "
                       "WHERE object_key = $1 AND state = 'writing'",
                       {std::string(key)});
    if (!touched) return std::move(touched).takeError();
    // False means the key is no longer 'writing': it was put to use, forgotten, or marked for
    // removal after staying untouched too long. The writer cannot record the object then.
    return changed(*touched) == "1";
  });
}

Status forgetObject(NameDb& db, std::string_view key) {
  return withConnection(db, [&](PGconn* conn) -> Status {
    // Deletes the row whatever its state, so for a key marked 'remove' this belongs after the
    // object itself is gone; earlier, the record that it still has to be deleted would be lost.
    auto gone = run(conn, "DELETE FROM pending_objects WHERE object_key = $1", {std::string(key)});
    if (!gone) return std::move(gone).takeError();
    return Ok{};
  });
}

Result<std::vector<std::string>> objectsToRemove(NameDb& db, std::chrono::seconds idle) {
  return withConnection(db, [&](PGconn* conn) -> Result<std::vector<std::string>> {
    // Marking comes first and commits by itself. From then on settle() refuses these keys, so an
    // object returned below cannot become a file or piece while the caller deletes it.
    auto taken = run(conn,
                     "UPDATE pending_objects SET state = 'remove' WHERE state = 'writing' "
                     "AND touched < clock_timestamp() - make_interval(secs => $1)",
                     {seconds(idle)});
    if (!taken) return std::move(taken).takeError();
    // Returns all keys marked 'remove', including those from earlier calls or other instances. A
    // key comes back each time until forgetObject() is called, so a deletion that failed is tried
    // again.
    auto keys = run(conn,
                    "SELECT object_key FROM pending_objects WHERE state = 'remove' "
                    "ORDER BY object_key");
    if (!keys) return std::move(keys).takeError();
    return firstColumn(*keys);
  });
}

Result<std::vector<std::string>> unknownObjects(NameDb& db, const std::vector<std::string>& keys) {
  std::string list;
  for (const auto& key : keys) {
    // The keys travel as one string split at line breaks, so a key holding one would be looked up
    // as two different keys.
    if (key.empty() || key.find('\n') != std::string::npos) {
      return fail("database", "unexpected object key");
    }
    if (!list.empty()) list += '\n';
    list += key;
  }
  if (list.empty()) return std::vector<std::string>();
  return withConnection(db, [&](PGconn* conn) -> Result<std::vector<std::string>> {
    // The three tables are checked in a single statement and thus in one snapshot. A key moving
    // from pending_objects to files at that moment is seen in one or the other; separate queries
    // could miss it in both and call a live object unknown.
    auto unknown = run(conn,
                       "SELECT c.k FROM string_to_table($1, E'\\n') WITH ORDINALITY AS c(k, n) "
                       "WHERE NOT EXISTS (SELECT 1 FROM files WHERE object_key = c.k) "
                       "AND NOT EXISTS (SELECT 1 FROM pending_objects WHERE object_key = c.k) "
                       "AND NOT EXISTS (SELECT 1 FROM upload_pieces WHERE object_key = c.k) "
                       "ORDER BY c.n",
                       {list});
    if (!unknown) return std::move(unknown).takeError();
    return firstColumn(*unknown);
  });
}

// Stores a new upload under a random id, or returns nullopt when either limit is reached. Finished
// uploads count too, as their rows stay until they are removed or expire.
Result<std::optional<UploadRecord>> createUpload(NameDb& db, UploadRecord info,
                                                 std::size_t maxTotal, std::size_t maxPerOwner) {
  return transact(db, [&](PGconn* conn) -> Result<std::optional<UploadRecord>> {
    // Creations take turns, so that the counts hold.
    auto locked = run(conn, "SELECT pg_advisory_xact_lock($1)", {std::string(kUploadsLock)});
    if (!locked) return std::move(locked).takeError();
    // Counted after the lock is held, which lasts until the commit. Otherwise two creations could
    // both see 9 uploads under a limit of 10 and make 11.
    auto counts =
        run(conn, "SELECT count(*), count(*) FILTER (WHERE owner = $1) FROM uploads", {info.owner});
    if (!counts) return std::move(counts).takeError();
    if (number<std::size_t>(field(*counts, 0, 0)) >= maxTotal ||
        number<std::size_t>(field(*counts, 0, 1)) >= maxPerOwner) {
      return std::optional<UploadRecord>();
    }
    info.id = hexText(secureRandomBytes(16));
    info.offset = 0;
    info.storedName.clear();
    info.sha256.clear();
    // Columns not named here take their defaults: an offset of 0 and a lease that ended at
    // '-infinity', so the upload can be claimed at once.
    auto added = run(conn,
                     "INSERT INTO uploads (id, length, name, metadata, owner, expires) "
                     "VALUES ($1, $2, $3, $4, $5, $6)",
                     {info.id, std::to_string(info.length), info.name, info.metadata, info.owner,
                      std::to_string(info.expires)});
    if (!added) return std::move(added).takeError();
    return std::optional(std::move(info));
  });
}

Result<std::optional<UploadRecord>> findUpload(NameDb& db, std::string_view id) {
  return withConnection(db, [&](PGconn* conn) -> Result<std::optional<UploadRecord>> {
    std::string sql = std::string("SELECT ") + kUploadColumns + " FROM uploads WHERE id = $1";
    auto row = run(conn, sql.c_str(), {std::string(id)});
    if (!row) return std::move(row).takeError();
    if (rows(*row) == 0) return std::optional<UploadRecord>();
    return std::optional(uploadAt(*row, 0));
  });
}

Result<bool> removeUpload(NameDb& db, std::string_view id) {
  return transact(db, [&](PGconn* conn) -> Result<bool> {
    // Locking the row makes a simultaneous claim wait until the removal is decided. True means the
    // upload is gone, also when it did not exist; false means someone holds it.
    auto row =
        run(conn, "SELECT lease_until > clock_timestamp() FROM uploads WHERE id = $1 FOR UPDATE",
            {std::string(id)});
    if (!row) return std::move(row).takeError();
    if (rows(*row) == 0) return true;
    if (field(*row, 0, 0) == "t") return false;
    // Has to come before the row is deleted: the cascade would take the piece rows along, and
    // their objects would not be queued for removal.
    if (Status dropped = dropPieces(conn, id, "", db.options.instance); !dropped) {
      return std::move(dropped).takeError();
    }
    auto gone = run(conn, "DELETE FROM uploads WHERE id = $1", {std::string(id)});
    if (!gone) return std::move(gone).takeError();
    return true;
  });
}

Result<std::optional<UploadClaim>> claimUpload(NameDb& db, std::string_view id,
                                               std::chrono::seconds lease) {
  return transact(db, [&](PGconn* conn) -> Result<std::optional<UploadClaim>> {
    UploadClaim claim;
    // A new token for each claim, so that even two claims by the same instance cannot be mistaken
    // for each other.
    claim.lease = db.options.instance + "/" + hexText(secureRandomBytes(8));
    // Check and claim are one UPDATE: of two callers racing for a free upload, the second waits
    // for the row, sees the new lease_until and matches nothing. Nullopt thus means either held or
    // unknown.
    std::string sql = std::string(
                          "UPDATE uploads SET lease = $2, "
                          "lease_until = clock_timestamp() + make_interval(secs => $3) "
                          "WHERE id = $1 AND lease_until <= clock_timestamp() RETURNING ") +
                      kUploadColumns;
    auto row = run(conn, sql.c_str(), {std::string(id), claim.lease, seconds(lease)});
    if (!row) return std::move(row).takeError();
    if (rows(*row) == 0) return std::optional<UploadClaim>();
    claim.upload = uploadAt(*row, 0);
    // The order is the order of the content, and cutUpload() relies on it when it keeps the first
    // entries.
    auto pieces = run(conn,
                      "SELECT object_key, size FROM upload_pieces WHERE upload_id = $1 "
                      "ORDER BY sequence",
                      {std::string(id)});
    if (!pieces) return std::move(pieces).takeError();
    for (int i = 0; i < rows(*pieces); i++) {
      claim.pieces.push_back(
          {std::string(field(*pieces, i, 0)), number<std::uint64_t>(field(*pieces, i, 1))});
    }
    return std::optional(std::move(claim));
  });
}

Status renewLease(NameDb& db, const UploadClaim& claim, std::chrono::seconds lease) {
  return withConnection(db, [&](PGconn* conn) -> Status {
    // Matches the token, not the time, so a lease that has run out can still be renewed as long as
    // nobody else claimed the upload.
    auto renewed = run(conn,
                       "UPDATE uploads SET lease_until = clock_timestamp() + "
                       "make_interval(secs => $3) WHERE id = $1 AND lease = $2",
                       {claim.upload.id, claim.lease, seconds(lease)});
    if (!renewed) return std::move(renewed).takeError();
    if (changed(*renewed) != "1") return takenOver(claim);
    return Ok{};
  });
}

// Records one written object as the upload's next piece. Moving the key from pending to piece and
// advancing the offset commit together, so the offset stays the sum of the recorded pieces.
Status addPiece(NameDb& db, UploadClaim& claim, const UploadPiece& piece, std::time_t expires) {
  Status added = transact(db, [&](PGconn* conn) -> Status {
    auto sizes = lockClaimed(conn, claim);
    if (!sizes) return std::move(sizes).takeError();
    auto [offset, length] = *sizes;
    // Subtracting avoids an overflow that adding the sizes could cause; offset never passes length
    // because of this very check. With length 100 and offset 90, a piece of 10 fits and one of 11
    // is refused.
    if (piece.size > length - offset) {
      return fail("database", "upload " + claim.upload.id + " would go past its length");
    }
    if (Status settled = settle(conn, piece.objectKey); !settled) return settled;
    // Numbers start at 1 and go on from the highest one left, also after a cut. Two writers cannot
    // pick the same number, since lockClaimed() holds the upload's row.
    auto inserted = run(conn,
                        "INSERT INTO upload_pieces (upload_id, sequence, object_key, size) "
                        "SELECT $1, coalesce(max(sequence), 0) + 1, $2, $3 FROM upload_pieces "
                        "WHERE upload_id = $1",
                        {claim.upload.id, piece.objectKey, std::to_string(piece.size)});
    if (!inserted) return std::move(inserted).takeError();
    auto moved =
        run(conn, "UPDATE uploads SET \"offset\" = \"offset\" + $2, expires = $3 WHERE id = $1",
            {claim.upload.id, std::to_string(piece.size), std::to_string(expires)});
    if (!moved) return std::move(moved).takeError();
    return Ok{};
  });
  // The claim in memory follows only after the commit, so after an error it still describes the
  // state before the piece.
  if (added) {
    claim.upload.offset += piece.size;
    claim.upload.expires = expires;
    claim.pieces.push_back(piece);
  }
  return added;
}

Status releaseUpload(NameDb& db, const UploadClaim& claim) {
  return withConnection(db, [&](PGconn* conn) -> Status {
    // No matching row is success too: the lease was already given up or belongs to someone else,
    // whose token this leaves alone.
    auto released = run(conn,
                        "UPDATE uploads SET lease = '', lease_until = '-infinity' "
                        "WHERE id = $1 AND lease = $2",
                        {claim.upload.id, claim.lease});
    if (!released) return std::move(released).takeError();
    return Ok{};
  });
}

// Ends whatever lease there is, even one still running. The former holder finds out at its next
// renewal or write, which fails with kNotFound, and the upload is free to be claimed.
Result<std::optional<UploadRecord>> takeOverUpload(NameDb& db, std::string_view id) {
  return withConnection(db, [&](PGconn* conn) -> Result<std::optional<UploadRecord>> {
    std::string sql = std::string(
                          "UPDATE uploads SET lease = '', lease_until = '-infinity' "
                          "WHERE id = $1 RETURNING ") +
                      kUploadColumns;
    auto row = run(conn, sql.c_str(), {std::string(id)});
    if (!row) return std::move(row).takeError();
    if (rows(*row) == 0) return std::optional<UploadRecord>();
    return std::optional(uploadAt(*row, 0));
  });
}

// Keeps the first pieces of the upload and queues the objects of the rest for removal. Asking to
// keep as many as there are, or more, returns at once without a look at the database, so success
// then does not prove that the lease still holds.
Status cutUpload(NameDb& db, UploadClaim& claim, std::size_t pieces) {
  if (pieces >= claim.pieces.size()) return Ok{};
  std::uint64_t kept = 0;
  for (std::size_t i = 0; i < pieces; i++) kept += claim.pieces[i].size;
  Status cut = transact(db, [&](PGconn* conn) -> Status {
    if (auto sizes = lockClaimed(conn, claim); !sizes) return std::move(sizes).takeError();
    // The inner query finds the highest sequence among the first $2 rows. With pieces 1 to 5 and 2
    // to keep, that is 2, so 3, 4 and 5 go. With 0 to keep, LIMIT gives no rows, coalesce makes it
    // 0, and all pieces go.
    std::string sql =
        "WITH cut AS (DELETE FROM upload_pieces WHERE upload_id = $1 AND sequence > "
        "coalesce((SELECT max(sequence) FROM (SELECT sequence FROM upload_pieces "
        "WHERE upload_id = $1 ORDER BY sequence LIMIT $2) k), 0) RETURNING object_key) " +
        removalOf("cut", "$3");
    auto moved =
        run(conn, sql.c_str(), {claim.upload.id, std::to_string(pieces), db.options.instance});
    if (!moved) return std::move(moved).takeError();
    auto offset = run(conn, "UPDATE uploads SET \"offset\" = $2 WHERE id = $1",
                      {claim.upload.id, std::to_string(kept)});
    if (!offset) return std::move(offset).takeError();
    return Ok{};
  });
  if (cut) {
    claim.pieces.resize(pieces);
    claim.upload.offset = kept;
  }
  return cut;
}

// Turns a fully received upload into a stored file and returns the name it got. The upload's row
// stays behind with that name and digest, so a later findUpload() can still report the outcome.
Result<std::string> completeUpload(NameDb& db, UploadClaim& claim, const NewFile& file) {
  auto stored = transact(db, [&](PGconn* conn) -> Result<std::string> {
    auto sizes = lockClaimed(conn, claim);
    if (!sizes) return std::move(sizes).takeError();
    if (sizes->first != sizes->second) {
      return fail("database", "upload " + claim.upload.id + " is not all received");
    }
    // The object is pending, unless it is one of the upload's own pieces.
    auto piece = run(conn, "SELECT 1 FROM upload_pieces WHERE upload_id = $1 AND object_key = $2",
                     {claim.upload.id, file.objectKey});
    if (!piece) return std::move(piece).takeError();
    if (rows(*piece) == 0) {
      if (Status settled = settle(conn, file.objectKey); !settled) {
        return std::move(settled).takeError();
      }
    }
    auto name = insertFree(conn, claim.upload.name, file);
    if (!name) return name;
    // An object that serves as both piece and file is kept back here; queued for removal, it would
    // be deleted from under the file just recorded.
    if (Status dropped = dropPieces(conn, claim.upload.id, file.objectKey, db.options.instance);
        !dropped) {
      return std::move(dropped).takeError();
    }
    // Clearing the lease in the same transaction ends the claim: further calls with it fail as
    // taken over.
    auto noted = run(conn,
                     "UPDATE uploads SET stored_name = $2, sha256 = decode($3, 'hex'), "
                     "lease = '', lease_until = '-infinity' WHERE id = $1",
                     {claim.upload.id, *name, hexText(file.sha256)});
    if (!noted) return std::move(noted).takeError();
    return name;
  });
  if (stored) {
    claim.upload.storedName = *stored;
    claim.upload.sha256 = file.sha256;
    claim.pieces.clear();
  }
  return stored;
}

// Removes uploads that expired before now and returns their ids in sorted order. Expiry is
// measured by the caller's time, the lease by the database's clock; an upload whose lease still
// runs is left for a later call.
Result<std::vector<std::string>> dropExpiredUploads(NameDb& db, std::time_t now) {
  return withConnection(db, [&](PGconn* conn) -> Result<std::vector<std::string>> {
    // All parts of the statement see the same snapshot, so "moved" still finds the piece rows that
    // the final DELETE removes by cascade. PostgreSQL runs a data-changing WITH part to its end
    // even though nothing refers to it.
    std::string sql =
        "WITH gone AS (SELECT id FROM uploads WHERE expires < $1 "
        "AND lease_until <= clock_timestamp() FOR UPDATE), moved AS (" +
        removalOf("upload_pieces WHERE upload_id IN (SELECT id FROM gone)", "$2") +
        ") DELETE FROM uploads WHERE id IN (SELECT id FROM gone) RETURNING id";
    auto gone = run(conn, sql.c_str(), {std::to_string(now), db.options.instance});
    if (!gone) return std::move(gone).takeError();
    std::vector<std::string> ids = firstColumn(*gone);
    std::sort(ids.begin(), ids.end());
    return ids;
  });
}

// Uses a connection of its own, outside the pool, because LISTEN belongs to the session. A caller
// that also loads all names should listen first: a change made between loading and listening would
// be lost, while one seen twice can be recognised by its identity.
Result<ChangeFeed> listenForChanges(const NameDbOptions& options) {
  auto conn = connect(options, " feed");
  if (!conn) return std::move(conn).takeError();
  // The same function the trigger uses builds the channel name, so both sides agree on how a long
  // schema name is cut.
  auto channel = run(conn->get(), "SELECT files_channel(current_schema())");
  if (!channel) return std::move(channel).takeError();
  // LISTEN takes no parameters: the channel goes in as an identifier
  // quoted by libpq.
  std::string_view name = field(*channel, 0, 0);
  char* quoted = PQescapeIdentifier(conn->get(), name.data(), name.size());
  if (quoted == nullptr) return dbError(conn->get(), nullptr);
  std::string listen = "LISTEN " + std::string(quoted);
  PQfreemem(quoted);
  if (Status listening = runScript(conn->get(), listen.c_str()); !listening) {
    return std::move(listening).takeError();
  }
  return ChangeFeed{std::move(*conn)};
}

// Appends changes to out, waiting for at most timeout, or until wake becomes readable when it is
// not negative. A timeout, a signal and a wake-up all return success with nothing added. It does
// not read from wake, so the caller has to clear it or the next call returns at once.
Status readChanges(ChangeFeed& feed, int wake, std::chrono::milliseconds timeout,
                   std::vector<NameChange>& out) {
  PGconn* conn = feed.conn.get();
  size_t before = out.size();
  auto drain = [&] {
    while (PGnotify* note = PQnotifies(conn)) {
      // A payload that does not parse is skipped; the note is freed either way.
      if (auto change = parseChange(note->extra)) out.push_back(std::move(*change));
      PQfreemem(note);
    }
  };
  drain();  // those that came in with earlier replies
  // Notifications already held by libpq do not make the socket readable, so polling now could sit
  // out the whole timeout with changes at hand.
  if (out.size() > before) return Ok{};
  int socket = PQsocket(conn);
  if (socket < 0) return dbError(conn, nullptr);
  pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
  int ready = poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) return fail("database", std::strerror(errno));
  if (ready > 0 && fds[0].revents != 0) {
    // Moves what has arrived into libpq's buffer without blocking; only then can drain() find it.
    // A closed connection also wakes poll and fails here, and the error, marked kUnavailable,
    // tells the caller that this feed is finished.
    if (PQconsumeInput(conn) == 0) return dbError(conn, nullptr);
    drain();
  }
  return Ok{};
}

}  // namespace ravlo::server
