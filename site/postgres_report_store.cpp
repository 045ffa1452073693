/*
 * Keeps reports, day secrets and upload counts in PostgreSQL. open() makes the tables under an
 * advisory lock and then prepares the statements. The other public methods borrow a connection
 * through withConnection, run prepared statements by name and carry answers out in captured
 * locals, because the work itself returns only success or an error. Statements that must hold
 * together run inside inTransaction, whose end also releases the advisory locks. mu_ covers
 * lending slots out and taking them back, not the queries.
 */
#include "site/postgres_report_store.h"

#include <string>
#include <utility>

#include "site/report_store.h"

namespace tarvo {
namespace {

// Advisory lock keys of this program: one for readying the schema, one for the sweep. Upload
// counts lock per client under the two-key form, which never meets these.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7412093001)";
// Asks without waiting, unlike the schema lock. The cast makes the answer "true" or "false";
// exec() gets text results, where a bare boolean would read "t".
constexpr const char* kSweepLock = "SELECT pg_try_advisory_xact_lock(7412093002)::text";

// Run in this order by readySchema, each index after its table. The CHECK holds readiness to one
// row. upload_counts has a row per admitted upload: the (client, at) index serves the count for
// one client, the one on at the clearing of old rows.
constexpr const char* kTables[] = {
    "CREATE TABLE reports ("
    " id text PRIMARY KEY,"
    " created_at text NOT NULL,"
    " json text NOT NULL,"
    " delete_hash text NOT NULL DEFAULT '')",
    // Stamps are UTC and of one width, so text order is time order; the sweep walks this.
    "CREATE INDEX reports_created ON reports (created_at)",
    "CREATE TABLE day_secrets (day text PRIMARY KEY, secret bytea NOT NULL)",
    "CREATE TABLE readiness (id integer PRIMARY KEY CHECK (id = 1), checks bigint NOT NULL)",
    "CREATE TABLE upload_counts (client text NOT NULL, at bigint NOT NULL)",
    "CREATE INDEX upload_counts_client ON upload_counts (client, at)",
    "CREATE INDEX upload_counts_at ON upload_counts (at)",
};

struct Statement {
  const char* name;
  const char* sql;
};
// run() asks for binary results, so counts are cast to text; a bare bigint would arrive as eight
// raw bytes. Numeric parameters are sent as text, and ::bigint fixes their type. RETURNING 1 gives
// a row only when something was inserted or deleted.
constexpr Statement kStatements[] = {
    {"put", "INSERT INTO reports (id, created_at, delete_hash, json) VALUES ($1, $2, $3, $4)"},
    {"copy_in",
     "INSERT INTO reports (id, created_at, delete_hash, json) VALUES ($1, $2, $3, $4)"
     " ON CONFLICT (id) DO NOTHING RETURNING 1"},
    {"get", "SELECT json FROM reports WHERE id = $1"},
    {"delete_hash", "SELECT delete_hash FROM reports WHERE id = $1"},
    {"remove", "DELETE FROM reports WHERE id = $1 RETURNING 1"},
    {"drop_secrets", "DELETE FROM day_secrets WHERE day <> $1"},
    // A second instance asking for the same day at the same moment waits for the first and
    // then reads the secret that one kept.
    {"keep_secret",
     "INSERT INTO day_secrets (day, secret) VALUES ($1, $2) ON CONFLICT (day)"
     " DO UPDATE SET day = day_secrets.day RETURNING secret"},
    {"remove_old",
     "WITH gone AS (DELETE FROM reports WHERE id IN (SELECT id FROM reports"
     " WHERE created_at < $1 ORDER BY created_at LIMIT $2::bigint FOR UPDATE SKIP LOCKED)"
     " RETURNING id, created_at) SELECT id FROM gone ORDER BY created_at, id"},
    // The bytes of the values kept, not of the files: removed rows count no more at once,
    // although the server frees their room only when it vacuums.
    {"used_bytes",
     "SELECT (coalesce(sum(octet_length(id) + octet_length(created_at) + octet_length(json)"
     " + octet_length(delete_hash)), 0)"
     " + (SELECT coalesce(sum(octet_length(day) + octet_length(secret)), 0) FROM day_secrets)"
     ")::text FROM reports"},
    {"count", "SELECT count(*)::text FROM reports"},
    {"check_read", "SELECT 1 FROM reports LIMIT 1"},
    {"check_write",
     "INSERT INTO readiness (id, checks) VALUES (1, 1)"
     " ON CONFLICT (id) DO UPDATE SET checks = readiness.checks + 1"},
    {"client_lock", "SELECT pg_advisory_xact_lock(7412, hashtext($1))"},
    // Rows skipped as locked belong to an admission running now; a later one removes them.
    {"forget_uploads",
     "DELETE FROM upload_counts WHERE ctid IN (SELECT ctid FROM upload_counts"
     " WHERE at <= $1::bigint FOR UPDATE SKIP LOCKED)"},
    {"count_uploads",
     "SELECT count(*)::text, coalesce(min(at), 0)::text FROM upload_counts"
     " WHERE client = $1 AND at > $2::bigint"},
    {"add_upload", "INSERT INTO upload_counts (client, at) VALUES ($1, $2::bigint)"},
};

// The parameter only views `value`, so the string must live until run() returns.
PgParam bytes(const std::string& value) { return {.value = value, .binary = true}; }

// Runs `work` inside one transaction: committed when it succeeds, rolled back otherwise.
Result<void> inTransaction(PgConnection& conn, const std::function<Result<void>()>& work) {
  if (auto begun = conn.exec("BEGIN"); !begun) return std::unexpected(begun.error());
  // `work` has to return an error when one of its statements fails: the server has then aborted
  // the transaction, and COMMIT would end it as a rollback without reporting an error.
  Result<void> done = work();
  if (done) {
    if (auto committed = conn.exec("COMMIT"); !committed) return std::unexpected(committed.error());
    return {};
  }
  // On a lost connection the server drops the open transaction itself. The outcome of ROLLBACK is
  // ignored so that the caller sees the error that led to it.
  if (!conn.broken()) std::ignore = conn.exec("ROLLBACK");
  return done;
}

// Parses the first value of the first row, which the statement must have cast to text; NULL or no
// row gives 0.
uint64_t number(const PgResult& result) {
  auto text = result.value(0, 0);
  return text ? std::stoull(*text) : 0;
}

// Creates the tables on an empty database, or refuses one made by a newer program. Run under
// the schema lock, inside one transaction.
Result<void> readySchema(PgConnection& conn) {
  // Taken before anything is looked at: a second instance waits here until the first commits, then
  // finds the version recorded. IF NOT EXISTS alone does not keep two simultaneous creations from
  // colliding.
  if (auto locked = conn.exec(kSchemaLock); !locked) return std::unexpected(locked.error());
  if (auto made = conn.exec("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
      !made)
    return std::unexpected(made.error());
  auto version = conn.exec("SELECT max(version) FROM schema_version");
  if (!version) return std::unexpected(version.error());
  // max() over an empty table gives one row holding NULL, so a fresh database counts as version 0.
  std::optional<std::string> found = version->value(0, 0);
  const int current = found ? std::stoi(*found) : 0;
  if (current > kStoreSchemaVersion)
    return fail("the database holds schema version " + std::to_string(current) +
                ", newer than this tarvo-site knows (" + std::to_string(kStoreSchemaVersion) + ")");
  if (current == kStoreSchemaVersion) return {};
  // Version 2 is the first this store ever made: an empty database gets all of it at once.
  for (const char* sql : kTables)
    if (auto made = conn.exec(sql); !made) return std::unexpected(made.error());
  // Recorded in the same transaction as the tables, so a failure midway leaves neither behind.
  const std::string record =
      "INSERT INTO schema_version (version) VALUES (" + std::to_string(kStoreSchemaVersion) + ")";
  if (auto recorded = conn.exec(record.c_str()); !recorded)
    return std::unexpected(recorded.error());
  return {};
}

}  // namespace

// A size of 0 becomes 1, since with no slot at all withConnection would wait forever.
PostgresReportStore::PostgresReportStore(std::string uri, size_t connections)
    : uri_(std::move(uri)), slots_(connections < 1 ? 1 : connections) {
  for (size_t i = 0; i < slots_.size(); ++i) free_.push_back(i);
}

// Readies the first connection outside the pool and moves it into a slot only after every step has
// succeeded. Errors name the database by shownPostgresUri, as the raw URI may carry a password.
Result<std::unique_ptr<PostgresReportStore>> PostgresReportStore::open(const std::string& uri,
                                                                       size_t connections) {
  const std::string where = "open " + shownPostgresUri(uri) + ": ";
  std::unique_ptr<PostgresReportStore> store(new PostgresReportStore(uri, connections));
  auto first = PgConnection::connect(uri);
  if (!first) return fail(where + first.error().message);
  if (auto ready = inTransaction(*first, [&] { return readySchema(*first); }); !ready)
    return fail(where + "schema: " + ready.error().message);
  // Prepared only now: the statements name the tables made above.
  for (const Statement& s : kStatements)
    if (auto prepared = first->prepare(s.name, s.sql); !prepared)
      return fail(where + prepared.error().message);
  store->slots_.front().emplace(std::move(*first));
  return store;
}

// Prepared statements belong to one server session, so each new connection needs them all again.
Result<PgConnection> PostgresReportStore::connectReady() {
  auto conn = PgConnection::connect(uri_);
  if (!conn) return conn;
  for (const Statement& s : kStatements)
    if (auto prepared = conn->prepare(s.name, s.sql); !prepared)
      return std::unexpected(prepared.error());
  return conn;
}

// Returns the result of `work`, or the connect error without running it. Work cut off by a lost
// connection is not retried: the caller gets the error and the slot reconnects on its next use.
// `work` must not call back into the store, since with every slot lent out it would wait for
// itself.
Result<void> PostgresReportStore::withConnection(
    const std::function<Result<void>(PgConnection&)>& work) {
  size_t slot;
  {
    std::unique_lock lock(mu_);
    returned_.wait(lock, [&] { return !free_.empty(); });
    slot = free_.back();
    free_.pop_back();
  }
  // The slot is this thread's alone until it is handed back.
  std::optional<PgConnection>& conn = slots_[slot];
  Result<void> done;
  // Connecting and querying happen without mu_, so other threads go on with their own slots.
  // slots_ keeps its size after construction, so the reference stays valid.
  if (!conn || conn->broken()) {
    conn.reset();
    auto made = connectReady();
    if (made)
      conn.emplace(std::move(*made));
    else
      done = std::unexpected(made.error());
  }
  if (conn) {
    done = work(*conn);
    if (conn->broken()) conn.reset();  // made anew on its next use
  }
  {
    // Reached after a failed connect too; otherwise the pool would lose a slot each time.
    std::lock_guard lock(mu_);
    free_.push_back(slot);
  }
  returned_.notify_one();
  return done;
}

// A plain INSERT: an id already present violates the primary key and comes back as an error, where
// copyIn answers false.
Result<void> PostgresReportStore::put(const StoredReport& report) {
  return withConnection([&](PgConnection& conn) -> Result<void> {
    auto stored = conn.run("put", {bytes(report.id), bytes(report.createdAt),
                                   bytes(report.deleteHash), bytes(report.json)});
    if (!stored) return fail("store report: " + stored.error().message);
    return {};
  });
}

Result<bool> PostgresReportStore::copyIn(const StoredReport& report) {
  bool added = false;
  auto done = withConnection([&](PgConnection& conn) -> Result<void> {
    auto stored = conn.run("copy_in", {bytes(report.id), bytes(report.createdAt),
                                       bytes(report.deleteHash), bytes(report.json)});
    if (!stored) return fail("copy report " + report.id + ": " + stored.error().message);
    added = stored->rows() > 0;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return added;
}

Result<std::optional<std::string>> PostgresReportStore::get(const std::string& id) {
  std::optional<std::string> json;
  auto done = withConnection([&](PgConnection& conn) -> Result<void> {
    auto found = conn.run("get", {bytes(id)});
    if (!found) return fail("read report: " + found.error().message);
    // With no row for the id value() gives none, so a missing report is an empty optional and not
    // an error.
    json = found->value(0, 0);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return json;
}

Result<std::optional<std::string>> PostgresReportStore::deleteHash(const std::string& id) {
  std::optional<std::string> hash;
  auto done = withConnection([&](PgConnection& conn) -> Result<void> {
    auto found = conn.run("delete_hash", {bytes(id)});
    if (!found) return fail("read report: " + found.error().message);
    hash = found->value(0, 0);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return hash;
}

Result<bool> PostgresReportStore::remove(const std::string& id) {
  bool removed = false;
  auto done = withConnection([&](PgConnection& conn) -> Result<void> {
    auto gone = conn.run("remove", {bytes(id)});
    if (!gone) return fail("remove report: " + gone.error().message);
    removed = gone->rows() > 0;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return removed;
}

// Gives back `fresh` if the day had no secret yet, otherwise the one kept earlier, so callers must
// use the returned value. Secrets of all other days are deleted first, later days included.
Result<std::string> PostgresReportStore::daySecret(const std::string& day,
                                                   const std::string& fresh) {
  std::string secret;
  auto done = withConnection([&](PgConnection& conn) -> Result<void> {
    if (auto dropped = conn.run("drop_secrets", {bytes(day)}); !dropped)
      return fail("day secret: " + dropped.error().message);
    // On a conflict the statement sets day to itself only so that RETURNING yields the existing
    // row; DO NOTHING would return none.
    auto kept = conn.run("keep_secret", {bytes(day), bytes(fresh)});
    if (!kept) return fail("day secret: " + kept.error().message);
    auto value = kept->value(0, 0);
    if (!value) return fail("day secret: nothing kept");
    secret = std::move(*value);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return secret;
}

// Takes reports created strictly before `before`, oldest first, and returns their ids in that
// order. With 250 such reports, none locked, and a limit of 100, three calls return 100, 100 and
// 50. An empty list means that nothing was removed, possibly because another instance is sweeping.
Result<std::vector<std::string>> PostgresReportStore::removeOlderThan(const std::string& before,
                                                                      size_t limit) {
  std::vector<std::string> removed;
  const std::string count = std::to_string(limit);
  auto done = withConnection([&](PgConnection& conn) -> Result<void> {
    return inTransaction(conn, [&]() -> Result<void> {
      // Another instance sweeping now has the lock: this one leaves the work to it.
      auto locked = conn.exec(kSweepLock);
      if (!locked) return fail("remove old reports: " + locked.error().message);
      if (locked->value(0, 0) != "true") return {};
      auto gone = conn.run("remove_old", {bytes(before), {.value = count}});
      if (!gone) return fail("remove old reports: " + gone.error().message);
      // id is the primary key and so never NULL, which is why value() can be taken unchecked.
      for (int row = 0; row < gone->rows(); ++row) removed.push_back(gone->value(row, 0).value());
      return {};
    });
  });
  if (!done) return std::unexpected(done.error());
  return removed;
}

// Covers reports and day secrets; the readiness and upload_counts rows are left out. Empty tables
// give 0 through coalesce.
Result<uint64_t> PostgresReportStore::usedBytes() {
  uint64_t used = 0;
  auto done = withConnection([&](PgConnection& conn) -> Result<void> {
    auto size = conn.run("used_bytes", {});
    if (!size) return fail("store size: " + size.error().message);
    used = number(*size);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return used;
}

Result<uint64_t> PostgresReportStore::reportCount() {
  uint64_t count = 0;
  auto done = withConnection([&](PgConnection& conn) -> Result<void> {
    auto counted = conn.run("count", {});
    if (!counted) return fail("count reports: " + counted.error().message);
    count = number(*counted);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return count;
}

Result<void> PostgresReportStore::checkRead() {
  return withConnection([&](PgConnection& conn) -> Result<void> {
    // An empty table passes too, as no rows is still a successful answer.
    if (auto read = conn.run("check_read", {}); !read) return fail("read: " + read.error().message);
    return {};
  });
}

// Repeated checks update the same row, its counter going 1, 2, 3, so they add no rows to the
// table.
Result<void> PostgresReportStore::checkWrite() {
  return withConnection([&](PgConnection& conn) -> Result<void> {
    if (auto written = conn.run("check_write", {}); !written)
      return fail("write: " + written.error().message);
    return {};
  });
}

// Counts over a sliding window. With nowMs 100000 and windowMs 60000 the cutoff is 40000: an
// upload at 40000 is forgotten, one at 40001 still counts. With a limit of 5, the fifth upload
// sees 4 and is admitted, the sixth sees 5 and is refused.
Result<UploadAdmission> PostgresReportStore::admitUpload(const std::string& client, int64_t nowMs,
                                                         size_t limit, int64_t windowMs) {
  UploadAdmission admission;
  const std::string now = std::to_string(nowMs);
  const std::string cutoff = std::to_string(nowMs - windowMs);
  auto done = withConnection([&](PgConnection& conn) -> Result<void> {
    return inTransaction(conn, [&]() -> Result<void> {
      // One client's admissions are decided one at a time across every instance.
      auto step = conn.run("client_lock", {bytes(client)});
      if (step) step = conn.run("forget_uploads", {{.value = cutoff}});
      if (!step) return fail("upload count: " + step.error().message);
      auto counted = conn.run("count_uploads", {bytes(client), {.value = cutoff}});
      if (!counted) return fail("upload count: " + counted.error().message);
      const uint64_t seen = number(*counted);
      if (seen >= limit) {
        admission =
            refusedAdmission(std::stoll(counted->value(0, 1).value_or("0")), nowMs, windowMs);
        // A refusal is a success here, so the clearing of old rows is committed. No row is added,
        // so refused tries do not count towards the limit.
        return {};
      }
      if (auto added = conn.run("add_upload", {bytes(client), {.value = now}}); !added)
        return fail("upload count: " + added.error().message);
      admission.admitted = true;
      return {};
    });
  });
  if (!done) return std::unexpected(done.error());
  return admission;
}

}  // namespace tarvo
