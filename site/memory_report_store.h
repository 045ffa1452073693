#pragma once

#include <map>
#include <mutex>

#include "site/report_store.h"

namespace tarvo {

// Reports kept in memory only, for the fuzz harness and tests that need no file: everything
// is gone with the object. Any thread may call it.
class MemoryReportStore : public ReportStore {
 public:
  [[nodiscard]] Result<void> put(const StoredReport& report) override {
    std::lock_guard lock(mu_);
    if (!reports_.emplace(report.id, report.json).second)
      return fail("store report: id " + report.id + " is taken");
    return {};
  }
  [[nodiscard]] Result<std::optional<std::string>> get(const std::string& id) override {
    std::lock_guard lock(mu_);
    auto it = reports_.find(id);
    if (it == reports_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

 private:
  // Everything below is guarded by mu_.
  std::mutex mu_;
  std::map<std::string, std::string> reports_;
};

}  // namespace tarvo
