#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "site/report_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvo {

// Reports in one SQLite file in WAL mode (another process reading the file, a backup say, never
// waits for our writes) with full synchronisation, so a commit is on disk when put() returns.
// Deleted rows are overwritten with zeros (secure_delete), so a removed report or an old secret
// leaves no bytes behind in the file. One connection behind one lock: any thread may call it, and a
// get() waits for a put() in progress. Every statement is prepared once with parameters, so no
// input ever becomes SQL.
//
// A store that fails to write (a full disk, a file system gone read-only) or whose file was
// removed or replaced while open (writes would go to a file nobody can open again) reports an
// error and opens the file anew on its next use, so it recovers once the cause is gone. The
// WAL index (the "-shm" file) is always memory-mapped by SQLite: when it cannot be written
// the process gets a bus error; exclusive locking would avoid the map but shut out every
// other process, a backup included.
//
// Test builds have a fault hook (site/store_fault.h) that makes every write fail while it is
// on, since a file that root cannot write is hard to make.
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
  [[nodiscard]] Result<std::optional<std::string>> deleteHash(const std::string& id) override;
  [[nodiscard]] Result<bool> remove(const std::string& id) override;
  [[nodiscard]] Result<std::string> daySecret(const std::string& day,
                                              const std::string& fresh) override;
  [[nodiscard]] Result<std::vector<std::string>> removeOlderThan(const std::string& before,
                                                                 size_t limit) override;
  [[nodiscard]] Result<uint64_t> usedBytes() override;
  [[nodiscard]] Result<uint64_t> reportCount() override;
  [[nodiscard]] Result<void> checkRead() override;
  [[nodiscard]] Result<void> checkWrite() override;
  [[nodiscard]] Result<UploadAdmission> admitUpload(const std::string& client, int64_t nowMs,
                                                    size_t limit, int64_t windowMs) override;

  // Hands every stored report to `take`, in order of id, until `take` fails.
  [[nodiscard]] Result<void> eachReport(
      const std::function<Result<void>(const StoredReport&)>& take);

 private:
  explicit SqliteReportStore(std::filesystem::path file) : file_(std::move(file)) {}

  // Opens the file and prepares the statements; closes what it opened on failure.
  [[nodiscard]] Result<void> openLocked();
  void closeLocked();
  // Brings a file made before reports had delete tokens to today's table: the column of
  // client addresses goes, and the file is rebuilt so that no page still holds them.
  [[nodiscard]] Result<void> migrateLocked();
  // Refuses a file of a newer schema version; records today's on an older one.
  [[nodiscard]] Result<void> versionLocked();
  // Runs one statement with text parameters; the first column of its first row, if any.
  [[nodiscard]] Result<std::optional<std::string>> runLocked(
      const char* sql, std::initializer_list<const std::string*> params, const char* what);
  // Opens the file anew when the last write failed or the file is no longer the one open.
  [[nodiscard]] Result<void> readyLocked();
  // readyLocked(), and then the test builds' injected write fault if one is on.
  [[nodiscard]] Result<void> writableLocked();

  const std::filesystem::path file_;
  // Everything below is guarded by mu_.
  std::mutex mu_;
  bool failed_ = false;  // the last write failed
  // Which file is open: device and inode, so a removed or replaced file is noticed.
  uint64_t device_ = 0, inode_ = 0;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

// Writes a consistent copy of the store file `from` to `to` through SQLite's online backup,
// while the site may be serving from it: the copy is one snapshot, taken without stopping
// writers for longer than a page copy. The copy is written beside `to` under another name
// and renamed into place, so `to` is either the old file or the whole new copy.
[[nodiscard]] Result<void> backupStore(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

}  // namespace tarvo
