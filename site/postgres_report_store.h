#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "site/pg_connection.h"
#include "site/report_store.h"

namespace tarvo {

// Reports in a PostgreSQL database that several site instances share: everything that decides
// an answer (reports, delete-token hashes, the day's secret, the upload counts of the rate
// limit) lives in the database, so any instance answers as any other would. A pool of
// connections, each made on first use and made anew after it was lost, so the store recovers
// by itself once the server is back; while it is gone every call answers an error. Every
// statement is prepared once per connection and run with parameters only. Commits are
// synchronous (the server's default), so put() returns once the report is durable.
//
// The schema is created, or brought to today's version, at open inside one transaction under
// an advisory lock, so instances starting together do not race. The retention sweep takes
// another advisory lock, so one instance at a time sweeps.
class PostgresReportStore : public ReportStore {
 public:
  // Connects to `uri` and readies the schema; `connections` is the pool's size (at least 1).
  [[nodiscard]] static Result<std::unique_ptr<PostgresReportStore>> open(const std::string& uri,
                                                                         size_t connections);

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

  // Stores `report` unless its id is already there: true when it was new. For copying reports
  // in from another store, where a second run must copy nothing twice.
  [[nodiscard]] Result<bool> copyIn(const StoredReport& report);

 private:
  PostgresReportStore(std::string uri, size_t connections);
  // Runs `work` on a free connection of the pool, waiting for one; makes the connection first
  // when it has none or lost it.
  [[nodiscard]] Result<void> withConnection(const std::function<Result<void>(PgConnection&)>& work);
  [[nodiscard]] Result<PgConnection> connectReady();

  const std::string uri_;
  // Everything below is guarded by mu_: a slot is either in free_ or lent out.
  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<std::optional<PgConnection>> slots_;
  std::vector<size_t> free_;
};

}  // namespace tarvo
