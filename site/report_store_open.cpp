/*
 * Picks the kind of store from the form of its name, and copies an SQLite store into a PostgreSQL
 * one by having the source hand each report to a callback that writes it to the target.
 */
#include "site/report_store_open.h"

#include <filesystem>

#include "site/pg_connection.h"
#include "site/postgres_report_store.h"
#include "site/sqlite_report_store.h"

namespace tarvo {

Result<std::unique_ptr<ReportStore>> openReportStore(const std::string& db, size_t connections) {
  if (isPostgresUri(db)) {
    auto store = PostgresReportStore::open(db, connections);
    if (!store) return std::unexpected(store.error());
    return std::unique_ptr<ReportStore>(std::move(*store));
  }
  auto store = SqliteReportStore::open(db);
  if (!store) return std::unexpected(store.error());
  return std::unique_ptr<ReportStore>(std::move(*store));
}

Result<MigrationCount> migrateToPostgres(const std::string& file, const std::string& uri) {
  // Opening would create a missing file, and an empty copy is no migration.
  std::error_code ec;
  // With `ec` passed in, a path that cannot be examined counts as no file instead of throwing.
  if (!std::filesystem::is_regular_file(file, ec))
    return fail("migrate: " + file + " is no store file");
  auto from = SqliteReportStore::open(file);
  if (!from) return fail("migrate: " + from.error().message);
  auto to = PostgresReportStore::open(uri, 1);
  if (!to) return fail("migrate: " + to.error().message);
  MigrationCount count;
  auto copied = (*from)->eachReport([&](const StoredReport& report) -> Result<void> {
    auto added = (*to)->copyIn(report);
    if (!added) return std::unexpected(added.error());
    // copyIn answers whether the report was new. The conditional yields the counter itself, so the
    // increment lands in `copied` for true and in `present` for false.
    ++(*added ? count.copied : count.present);
    return {};
  });
  if (!copied) return fail("migrate: " + copied.error().message);
  return count;
}

}  // namespace tarvo
