#include "site/sqlite_report_store.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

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

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS reports ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " created_at TEXT NOT NULL,"
    " client TEXT NOT NULL,"
    " json TEXT NOT NULL)";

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
  for (const char* sql : {"PRAGMA synchronous=FULL", kSchema})
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      return failed("sqlite3_exec");

  if (sqlite3_prepare_v3(db_,
                         "INSERT INTO reports (id, created_at, client, json) VALUES (?, ?, ?, ?)",
                         -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr) != SQLITE_OK ||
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

SqliteReportStore::~SqliteReportStore() { closeLocked(); }

Result<void> SqliteReportStore::put(const StoredReport& report) {
  std::lock_guard lock(mu_);
  if (auto ready = readyLocked(); !ready) return ready;
  StatementUse use(insert_);
  const std::string* values[] = {&report.id, &report.createdAt, &report.client, &report.json};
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

}  // namespace tarvo
