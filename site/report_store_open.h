#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "site/report_store.h"

namespace tarvo {

// Opens the store `db` names: a PostgreSQL database for a postgres:// or postgresql:// URI, with
// a pool of `connections`; else an SQLite file at that path.
[[nodiscard]] Result<std::unique_ptr<ReportStore>> openReportStore(const std::string& db,
                                                                   size_t connections);

// What a migration did.
struct MigrationCount {
  uint64_t copied = 0;   // reports new to the target
  uint64_t present = 0;  // reports the target already held, left as they were
};

// Copies every report, its delete-token hash with it, from the SQLite file `file` into the
// PostgreSQL database `uri`. A report whose id the target already holds is left alone, so a
// second run copies nothing twice.
[[nodiscard]] Result<MigrationCount> migrateToPostgres(const std::string& file,
                                                       const std::string& uri);

}  // namespace tarvo
