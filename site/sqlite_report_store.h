#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "site/report_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvo {

// Reports in one SQLite file in WAL mode (another process reading the file, a backup say, never
// waits for our writes) with full synchronisation, so a commit is on disk when put() returns.
// One connection behind one lock: any thread may call it, and a get() waits for a put() in
// progress. Every statement is prepared once with parameters, so no input ever
// becomes SQL.
class SqliteReportStore : public ReportStore {
 public:
  // Opens the file, creating it, its folder and the table on first use.
  [[nodiscard]] static Result<std::unique_ptr<SqliteReportStore>> open(
      const std::filesystem::path& file);
  ~SqliteReportStore() override;
  SqliteReportStore(const SqliteReportStore&) = delete;
  SqliteReportStore& operator=(const SqliteReportStore&) = delete;

  [[nodiscard]] Result<void> put(const StoredReport& report) override;
  [[nodiscard]] Result<std::optional<std::string>> get(const std::string& id) override;

 private:
  SqliteReportStore() = default;

  // Everything below is guarded by mu_.
  std::mutex mu_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

}  // namespace tarvo
