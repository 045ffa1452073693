#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace tarvo {

// One uploaded report as the site keeps it.
struct StoredReport {
  std::string id;         // the unguessable id of site/report_id.h
  std::string json;       // the report exactly as uploaded, invalid UTF-8 replaced
  std::string createdAt;  // UTC stamp of the upload
  std::string client;     // address the upload came from
};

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
};

}  // namespace tarvo
