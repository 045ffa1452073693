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
    if (!reports_.emplace(report.id, report).second)
      return fail("store report: id " + report.id + " is taken");
    return {};
  }
  [[nodiscard]] Result<std::optional<std::string>> get(const std::string& id) override {
    std::lock_guard lock(mu_);
    auto it = reports_.find(id);
    if (it == reports_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second.json);
  }
  [[nodiscard]] Result<std::optional<std::string>> deleteHash(const std::string& id) override {
    std::lock_guard lock(mu_);
    auto it = reports_.find(id);
    if (it == reports_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second.deleteHash);
  }
  [[nodiscard]] Result<bool> remove(const std::string& id) override {
    std::lock_guard lock(mu_);
    return reports_.erase(id) > 0;
  }
  [[nodiscard]] Result<std::string> daySecret(const std::string& day,
                                              const std::string& fresh) override {
    std::lock_guard lock(mu_);
    if (secretDay_ != day) {
      secretDay_ = day;
      secret_ = fresh;
    }
    return secret_;
  }

 private:
  // Everything below is guarded by mu_.
  std::mutex mu_;
  std::map<std::string, StoredReport> reports_;
  std::string secretDay_, secret_;
};

}  // namespace tarvo
