#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvo {

// One uploaded report as the site keeps it.
struct StoredReport {
  std::string id;         // the unguessable id of site/report_id.h
  std::string json;       // the report exactly as uploaded, invalid UTF-8 replaced
  std::string createdAt;  // UTC stamp of the upload
  // SHA-256 (hexadecimal) of the token that lets the uploader delete it; "" for reports kept
  // from before deletion existed, which nobody can delete. The token itself is never kept.
  std::string deleteHash;
};

// The version of the tables a store keeps, the same number in every kind of store: 1 had
// reports, day secrets and the readiness row; 2 added the upload counts of the rate limit.
inline constexpr int kStoreSchemaVersion = 2;

// The rate limit's answer to one more upload.
struct UploadAdmission {
  bool admitted = false;
  // When refused: the seconds until the oldest upload counted leaves the window, at least 1.
  int64_t retryAfterSeconds = 0;
};

// The refusal while the oldest upload counted was at `firstMs` (milliseconds since the epoch).
inline UploadAdmission refusedAdmission(int64_t firstMs, int64_t nowMs, int64_t windowMs) {
  const int64_t waitMs = firstMs + windowMs - nowMs;
  return {.admitted = false, .retryAfterSeconds = waitMs <= 1000 ? 1 : (waitMs + 999) / 1000};
}

// Where the site keeps reports. The routes see only this, so another database can take the
// place of the SQLite file. Implementations must be safe to call from several threads at once
// and may block (disk, network); the routes call them off the I/O threads.
class ReportStore {
 public:
  virtual ~ReportStore() = default;

  // Stores a new report. Returns only once it is durable: a report acknowledged to its
  // uploader survives a crash or restart. Storing an id that is already taken is an error,
  // never an overwrite.
  [[nodiscard]] virtual Result<void> put(const StoredReport& report) = 0;

  // The JSON of the report with this id; none when there is no such report.
  [[nodiscard]] virtual Result<std::optional<std::string>> get(const std::string& id) = 0;

  // The delete token hash of the report with this id; none when there is no such report.
  [[nodiscard]] virtual Result<std::optional<std::string>> deleteHash(const std::string& id) = 0;

  // Removes the report with this id so that none of its bytes stay in the store; false when
  // there was none.
  [[nodiscard]] virtual Result<bool> remove(const std::string& id) = 0;

  // The secret that keys the hashes of client addresses on the UTC day `day` ("2026-12-14"):
  // the one kept for that day, or `fresh`, kept from now on, when there is none yet. The
  // secrets of every other day are dropped, so that a day's hashes cannot be linked to
  // another day's.
  [[nodiscard]] virtual Result<std::string> daySecret(const std::string& day,
                                                      const std::string& fresh) = 0;

  // Removes at most `limit` of the reports uploaded before the UTC stamp `before`, oldest
  // first, as removal does; their ids. One short transaction, so that uploads meanwhile wait
  // for one batch at most.
  [[nodiscard]] virtual Result<std::vector<std::string>> removeOlderThan(const std::string& before,
                                                                         size_t limit) = 0;

  // The bytes the reports and secrets take in the store, free room inside it not counted, so
  // that removing reports makes room at once.
  [[nodiscard]] virtual Result<uint64_t> usedBytes() = 0;

  // How many reports are stored.
  [[nodiscard]] virtual Result<uint64_t> reportCount() = 0;

  // Whether the store can be read now, and written: a small write to a table of its own that
  // holds no report. An error says what failed.
  [[nodiscard]] virtual Result<void> checkRead() = 0;
  [[nodiscard]] virtual Result<void> checkWrite() = 0;

  // The rate limit of uploads, kept here so that every instance on one store counts alike:
  // admits one more upload for `client` at `nowMs` (milliseconds since the epoch) unless it
  // already had `limit` within the `windowMs` before (a sliding window). Only an admission
  // counts; a refusal leaves the count alone. Counts that have left the window are dropped.
  [[nodiscard]] virtual Result<UploadAdmission> admitUpload(const std::string& client,
                                                            int64_t nowMs, size_t limit,
                                                            int64_t windowMs) = 0;
};

}  // namespace tarvo
