#include "site/sqlite_report_store.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include "site/store_fault.h"

namespace tarvo {
namespace {

Error sqliteError(sqlite3* db, const std::string& call) {
  return Error{call + ": " + (db ? sqlite3_errmsg(db) : "out of memory")};
}

// Clears a statement's bindings and state on every way out of one use.
struct StatementUse {
  explicit StatementUse(sqlite3_stmt* statement) : statement(statement) {}
  ~StatementUse() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
  sqlite3_stmt* statement;
};

constexpr const char* kReportsTable =
    "CREATE TABLE IF NOT EXISTS reports ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " created_at TEXT NOT NULL,"
    " json TEXT NOT NULL,"
    " delete_hash TEXT NOT NULL DEFAULT '')";
// Dates are UTC stamps of one width, so text order is time order and the sweep of old
// reports walks this index.
constexpr const char* kCreatedIndex =
    "CREATE INDEX IF NOT EXISTS reports_created ON reports (created_at)";
// One row rewritten by every readiness check, so that it proves a write without growing.
constexpr const char* kReadinessTable =
    "CREATE TABLE IF NOT EXISTS readiness ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " checks INTEGER NOT NULL)";
// The admissions the upload rate limit counts: a keyed hash of the client and when.
constexpr const char* kUploadCounts[] = {
    "CREATE TABLE IF NOT EXISTS upload_counts (client TEXT NOT NULL, at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS upload_counts_client ON upload_counts (client, at)",
    "CREATE INDEX IF NOT EXISTS upload_counts_at ON upload_counts (at)"};
constexpr const char* kSecretsTable =
    "CREATE TABLE IF NOT EXISTS day_secrets ("
    " day TEXT PRIMARY KEY NOT NULL,"
    " secret BLOB NOT NULL)";

// The device and inode of `file`; none when it does not exist.
std::optional<std::pair<uint64_t, uint64_t>> fileIdentity(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return std::pair<uint64_t, uint64_t>(st.st_dev, st.st_ino);
}

}  // namespace

Result<std::unique_ptr<SqliteReportStore>> SqliteReportStore::open(
    const std::filesystem::path& file) {
  std::unique_ptr<SqliteReportStore> store(new SqliteReportStore(file));
  std::lock_guard lock(store->mu_);
  if (auto opened = store->openLocked(); !opened) return std::unexpected(opened.error());
  return store;
}

Result<void> SqliteReportStore::openLocked() {
  const std::string where = "open " + file_.string() + ": ";
  if (file_.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return fail(where + "create folder: " + ec.message());
  }
  auto failed = [&](const std::string& call) {
    Error e{where + sqliteError(db_, call).message};
    closeLocked();
    return std::unexpected(e);
  };

  int rc =
      sqlite3_open_v2(file_.string().c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return failed("sqlite3_open_v2");
  sqlite3_extended_result_codes(db_, 1);
  // A second process on the same file (a backup, an inspection) makes us wait, not fail.
  sqlite3_busy_timeout(db_, 5000);

  // WAL is a property of the file; asking for it answers with the mode now in force.
  sqlite3_stmt* mode = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &mode, nullptr) != SQLITE_OK)
    return failed("journal_mode");
  rc = sqlite3_step(mode);
  std::string modeName = rc == SQLITE_ROW && sqlite3_column_text(mode, 0)
                             ? reinterpret_cast<const char*>(sqlite3_column_text(mode, 0))
                             : "";
  sqlite3_finalize(mode);
  if (modeName != "wal") {
    closeLocked();
    return fail(where + "journal_mode: WAL refused (" + modeName + ")");
  }

  // In WAL mode NORMAL would let the last commits vanish in a power cut; FULL syncs each one.
  for (const char* sql : {"PRAGMA synchronous=FULL", "PRAGMA secure_delete=ON", kReportsTable,
                          kSecretsTable, kReadinessTable})
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      return failed("sqlite3_exec");
  if (auto migrated = migrateLocked(); !migrated) {
    Error e{where + migrated.error().message};
    closeLocked();
    return std::unexpected(e);
  }

  // After the migration: an old file gets its index once its table is today's.
  if (sqlite3_exec(db_, kCreatedIndex, nullptr, nullptr, nullptr) != SQLITE_OK)
    return failed("sqlite3_exec");
  for (const char* sql : kUploadCounts)
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      return failed("sqlite3_exec");
  if (auto versioned = versionLocked(); !versioned) {
    Error e{where + versioned.error().message};
    closeLocked();
    return std::unexpected(e);
  }

  if (sqlite3_prepare_v3(
          db_, "INSERT INTO reports (id, created_at, delete_hash, json) VALUES (?, ?, ?, ?)", -1,
          SQLITE_PREPARE_PERSISTENT, &insert_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db_, "SELECT json FROM reports WHERE id = ?", -1,
                         SQLITE_PREPARE_PERSISTENT, &select_, nullptr) != SQLITE_OK)
    return failed("sqlite3_prepare_v3");

  auto identity = fileIdentity(file_);
  if (!identity) {
    closeLocked();
    return fail(where + "the file vanished as it was opened");
  }
  std::tie(device_, inode_) = *identity;
  failed_ = false;
  return {};
}

void SqliteReportStore::closeLocked() {
  sqlite3_finalize(insert_);
  sqlite3_finalize(select_);
  insert_ = select_ = nullptr;
  // The last connection to close checkpoints the log into the file and removes it.
  sqlite3_close(db_);
  db_ = nullptr;
}

Result<void> SqliteReportStore::versionLocked() {
  // Numbered as in every kind of store; a newer program's file is left alone.
  auto version = runLocked("PRAGMA user_version", {}, "user_version");
  if (!version) return std::unexpected(version.error());
  const int current = version->has_value() ? std::stoi(**version) : 0;
  if (current > kStoreSchemaVersion)
    return fail("the file holds schema version " + std::to_string(current) +
                ", newer than this tarvo-site knows (" + std::to_string(kStoreSchemaVersion) + ")");
  // Written only when it changes: a reopening on a full disk must still serve reads.
  if (current == kStoreSchemaVersion) return {};
  const std::string setVersion = "PRAGMA user_version = " + std::to_string(kStoreSchemaVersion);
  if (sqlite3_exec(db_, setVersion.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(sqliteError(db_, "user_version"));
  return {};
}

Result<void> SqliteReportStore::migrateLocked() {
  auto hasClient =
      runLocked("SELECT 1 FROM pragma_table_info('reports') WHERE name = 'client'", {}, "migrate");
  if (!hasClient) return std::unexpected(hasClient.error());
  if (!*hasClient) return {};
  // Dropping the column rewrites each row; VACUUM then rebuilds the file from the live rows
  // only, and the checkpoint moves the rebuilt pages out of the log and empties it.
  for (const char* sql : {"BEGIN IMMEDIATE", "ALTER TABLE reports DROP COLUMN client",
                          "ALTER TABLE reports ADD COLUMN delete_hash TEXT NOT NULL DEFAULT ''",
                          "COMMIT", "VACUUM", "PRAGMA wal_checkpoint(TRUNCATE)"})
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Error e = sqliteError(db_, std::string("migrate: ") + sql);
      if (sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return std::unexpected(e);
    }
  return {};
}

Result<std::optional<std::string>> SqliteReportStore::runLocked(
    const char* sql, std::initializer_list<const std::string*> params, const char* what) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
    return std::unexpected(sqliteError(db_, std::string(what) + ": prepare"));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
  int index = 1;
  for (const std::string* p : params)
    if (sqlite3_bind_text(statement, index++, p->data(), static_cast<int>(p->size()),
                          SQLITE_STATIC) != SQLITE_OK)
      return std::unexpected(sqliteError(db_, std::string(what) + ": bind"));
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return std::unexpected(sqliteError(db_, what));
  const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, 0));
  int size = sqlite3_column_bytes(statement, 0);
  return std::optional<std::string>(std::string(text ? text : "", static_cast<size_t>(size)));
}

Result<void> SqliteReportStore::readyLocked() {
  if (db_ && !failed_) {
    auto identity = fileIdentity(file_);
    if (identity == std::pair(device_, inode_)) return {};
    // Removed or replaced under us: what we would write now is lost at the next start.
    closeLocked();
    failed_ = true;
    return fail("open " + file_.string() + ": the file was removed or replaced while open");
  }
  closeLocked();
  return openLocked();
}

Result<void> SqliteReportStore::writableLocked() {
  if (auto ready = readyLocked(); !ready) return ready;
  if (auto fault = injectedWriteFault()) return std::unexpected(*fault);
  return {};
}

SqliteReportStore::~SqliteReportStore() { closeLocked(); }

Result<void> SqliteReportStore::put(const StoredReport& report) {
  std::lock_guard lock(mu_);
  if (auto ready = writableLocked(); !ready) return ready;
  StatementUse use(insert_);
  const std::string* values[] = {&report.id, &report.createdAt, &report.deleteHash, &report.json};
  for (int i = 0; i < 4; ++i)
    if (sqlite3_bind_text(insert_, i + 1, values[i]->data(), static_cast<int>(values[i]->size()),
                          SQLITE_STATIC) != SQLITE_OK)
      return std::unexpected(sqliteError(db_, "store report: bind"));
  // Outside an explicit transaction the statement is its own one: SQLITE_DONE means committed.
  if (sqlite3_step(insert_) != SQLITE_DONE) {
    failed_ = true;
    return std::unexpected(sqliteError(db_, "store report"));
  }
  return {};
}

Result<std::optional<std::string>> SqliteReportStore::get(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto ready = readyLocked(); !ready) return std::unexpected(ready.error());
  StatementUse use(select_);
  if (sqlite3_bind_text(select_, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC) !=
      SQLITE_OK)
    return std::unexpected(sqliteError(db_, "read report: bind"));
  int rc = sqlite3_step(select_);
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return std::unexpected(sqliteError(db_, "read report"));
  const auto* text = static_cast<const char*>(sqlite3_column_blob(select_, 0));
  int size = sqlite3_column_bytes(select_, 0);
  return std::optional<std::string>(std::string(text ? text : "", static_cast<size_t>(size)));
}

Result<std::optional<std::string>> SqliteReportStore::deleteHash(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto ready = readyLocked(); !ready) return std::unexpected(ready.error());
  return runLocked("SELECT delete_hash FROM reports WHERE id = ?", {&id}, "read report");
}

Result<bool> SqliteReportStore::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto ready = writableLocked(); !ready) return std::unexpected(ready.error());
  auto removed = runLocked("DELETE FROM reports WHERE id = ? RETURNING 1", {&id}, "remove report");
  if (!removed) {
    failed_ = true;
    return std::unexpected(removed.error());
  }
  return removed->has_value();
}

Result<std::string> SqliteReportStore::daySecret(const std::string& day, const std::string& fresh) {
  std::lock_guard lock(mu_);
  if (auto ready = writableLocked(); !ready) return std::unexpected(ready.error());
  // One statement each, so each is its own transaction; the last one reads what is kept,
  // whether this call or an earlier one wrote it.
  auto dropped = runLocked("DELETE FROM day_secrets WHERE day <> ?", {&day}, "day secret");
  if (!dropped) {
    failed_ = true;
    return std::unexpected(dropped.error());
  }
  auto kept = runLocked(
      "INSERT INTO day_secrets (day, secret) VALUES (?, CAST(? AS BLOB)) "
      "ON CONFLICT (day) DO UPDATE SET day = day RETURNING secret",
      {&day, &fresh}, "day secret");
  if (!kept || !*kept) {
    failed_ = true;
    return std::unexpected(kept ? Error{"day secret: nothing kept"} : kept.error());
  }
  return **kept;
}

Result<std::vector<std::string>> SqliteReportStore::removeOlderThan(const std::string& before,
                                                                    size_t limit) {
  std::lock_guard lock(mu_);
  if (auto ready = writableLocked(); !ready) return std::unexpected(ready.error());
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "DELETE FROM reports WHERE rowid IN (SELECT rowid FROM reports"
                         " WHERE created_at < ? ORDER BY created_at LIMIT ?) RETURNING id",
                         -1, &statement, nullptr) != SQLITE_OK)
    return std::unexpected(sqliteError(db_, "remove old reports: prepare"));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
  sqlite3_bind_text(statement, 1, before.data(), static_cast<int>(before.size()), SQLITE_STATIC);
  sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(limit));
  // The statement is its own transaction: every row is gone once it has run to the end.
  std::vector<std::string> removed;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    removed.emplace_back(text ? text : "");
  }
  if (rc != SQLITE_DONE) {
    failed_ = true;
    return std::unexpected(sqliteError(db_, "remove old reports"));
  }
  return removed;
}

Result<uint64_t> SqliteReportStore::usedBytes() {
  std::lock_guard lock(mu_);
  if (auto ready = readyLocked(); !ready) return std::unexpected(ready.error());
  auto used = runLocked(
      "SELECT (page_count - freelist_count) * page_size"
      " FROM pragma_page_count, pragma_freelist_count, pragma_page_size",
      {}, "store size");
  if (!used) return std::unexpected(used.error());
  if (!*used) return fail("store size: no answer");
  return std::stoull(**used);
}

Result<uint64_t> SqliteReportStore::reportCount() {
  std::lock_guard lock(mu_);
  if (auto ready = readyLocked(); !ready) return std::unexpected(ready.error());
  auto count = runLocked("SELECT count(*) FROM reports", {}, "count reports");
  if (!count) return std::unexpected(count.error());
  if (!*count) return fail("count reports: no answer");
  return std::stoull(**count);
}

Result<void> SqliteReportStore::checkRead() {
  std::lock_guard lock(mu_);
  if (auto ready = readyLocked(); !ready) return ready;
  auto read = runLocked("SELECT 1 FROM reports LIMIT 1", {}, "read");
  if (!read) return std::unexpected(read.error());
  return {};
}

Result<void> SqliteReportStore::checkWrite() {
  std::lock_guard lock(mu_);
  if (auto ready = writableLocked(); !ready) return ready;
  auto written = runLocked(
      "INSERT INTO readiness (id, checks) VALUES (1, 1)"
      " ON CONFLICT (id) DO UPDATE SET checks = checks + 1",
      {}, "write");
  if (!written) {
    failed_ = true;
    return std::unexpected(written.error());
  }
  return {};
}

Result<UploadAdmission> SqliteReportStore::admitUpload(const std::string& client, int64_t nowMs,
                                                       size_t limit, int64_t windowMs) {
  std::lock_guard lock(mu_);
  if (auto ready = writableLocked(); !ready) return std::unexpected(ready.error());
  const std::string now = std::to_string(nowMs), cutoff = std::to_string(nowMs - windowMs);
  auto failed = [&](const Error& e) {
    failed_ = true;
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(Error{"upload count: " + e.message});
  };
  // One transaction that takes the write lock at once: another process on the file counts
  // after this one, never beside it.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return failed(sqliteError(db_, "begin"));
  auto step =
      runLocked("DELETE FROM upload_counts WHERE at <= CAST(? AS INTEGER)", {&cutoff}, "forget");
  if (!step) return failed(step.error());
  auto seen = runLocked("SELECT count(*) FROM upload_counts WHERE client = ?", {&client}, "count");
  if (!seen || !*seen) return failed(seen ? Error{"no answer"} : seen.error());
  UploadAdmission admission{.admitted = true};
  if (std::stoull(**seen) >= limit) {
    auto first =
        runLocked("SELECT min(at) FROM upload_counts WHERE client = ?", {&client}, "oldest");
    if (!first || !*first) return failed(first ? Error{"no answer"} : first.error());
    admission = refusedAdmission(std::stoll(**first), nowMs, windowMs);
  } else if (auto added =
                 runLocked("INSERT INTO upload_counts (client, at) VALUES (?, CAST(? AS INTEGER))",
                           {&client, &now}, "add");
             !added) {
    return failed(added.error());
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    return failed(sqliteError(db_, "commit"));
  return admission;
}

Result<void> SqliteReportStore::eachReport(
    const std::function<Result<void>(const StoredReport&)>& take) {
  // In pages by id, the lock held for one page at a time, so memory stays bounded and the
  // store stays usable meanwhile.
  std::string after;
  for (;;) {
    std::vector<StoredReport> page;
    {
      std::lock_guard lock(mu_);
      if (auto ready = readyLocked(); !ready) return ready;
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db_,
                             "SELECT id, created_at, delete_hash, json FROM reports"
                             " WHERE id > ? ORDER BY id LIMIT 50",
                             -1, &statement, nullptr) != SQLITE_OK)
        return std::unexpected(sqliteError(db_, "read reports: prepare"));
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
      sqlite3_bind_text(statement, 1, after.data(), static_cast<int>(after.size()), SQLITE_STATIC);
      auto column = [&](int i) {
        const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, i));
        return std::string(text ? text : "",
                           static_cast<size_t>(sqlite3_column_bytes(statement, i)));
      };
      int rc;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        page.push_back(
            {.id = column(0), .json = column(3), .createdAt = column(1), .deleteHash = column(2)});
      if (rc != SQLITE_DONE) return std::unexpected(sqliteError(db_, "read reports"));
    }
    if (page.empty()) return {};
    for (const StoredReport& report : page)
      if (auto taken = take(report); !taken) return taken;
    after = page.back().id;
  }
}

Result<void> backupStore(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(from, ec))
    return fail("backup: " + from.string() + " is no store file");
  if (std::filesystem::exists(to, ec) && std::filesystem::equivalent(from, to, ec))
    return fail("backup: the copy would overwrite the store itself");
  const std::filesystem::path partial = to.string() + ".partial";
  std::filesystem::remove(partial, ec);

  // The store is opened for writing but never written: a reader of a WAL file needs to write
  // its index, and the store may not be running to keep one.
  sqlite3* source = nullptr;
  sqlite3* copy = nullptr;
  auto close = [&] {
    sqlite3_close(source);
    sqlite3_close(copy);
  };
  auto failed = [&](sqlite3* db, const std::string& call) {
    Error e{"backup: " + sqliteError(db, call).message};
    close();
    std::filesystem::remove(partial, ec);
    return std::unexpected(e);
  };
  if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return failed(source, "open " + from.string());
  sqlite3_busy_timeout(source, 5000);
  if (sqlite3_open_v2(partial.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK)
    return failed(copy, "open " + partial.string());

  sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
  if (!backup) return failed(copy, "sqlite3_backup_init");
  // All pages in one step: one read transaction on the store, so the copy is one snapshot
  // and writers in WAL mode go on meanwhile.
  int rc = sqlite3_backup_step(backup, -1);
  for (int tries = 0; (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && tries < 50; ++tries) {
    sqlite3_sleep(100);
    rc = sqlite3_backup_step(backup, -1);
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return failed(copy, "sqlite3_backup_step");
  // The copy is a file of its own: its log checkpointed into it and removed.
  if (sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return failed(copy, "journal_mode");
  close();
  std::filesystem::rename(partial, to, ec);
  if (ec) return fail("backup: rename to " + to.string() + ": " + ec.message());
  return {};
}

}  // namespace tarvo
