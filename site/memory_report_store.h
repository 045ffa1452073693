/*
 * Implements the report store over plain containers: reports by id, the secret of one day, and the
 * admitted uploads by client. The methods that touch this state hold mu_ for their whole body and
 * return copies, so no reference into a container outlives the lock. Since remove() checks only
 * the id, a caller that wants to verify a deletion has to compare the value from deleteHash()
 * first.
 */
#pragma once

#include <algorithm>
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
    // emplace leaves an existing report untouched, so a duplicate id is an error and never an
    // overwrite.
    if (!reports_.emplace(report.id, report).second)
      return fail("store report: id " + report.id + " is taken");
    return {};
  }
  [[nodiscard]] Result<std::optional<std::string>> get(const std::string& id) override {
    std::lock_guard lock(mu_);
    auto it = reports_.find(id);
    // An unknown id is a successful result holding an empty optional, which callers must tell
    // apart from an error.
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
    // The first call for a day fixes its secret, and later calls for that day get it back with
    // their own fresh value ignored. Only one day is held: a call for any other day, even an
    // earlier one, replaces it.
    if (secretDay_ != day) {
      secretDay_ = day;
      secret_ = fresh;
    }
    return secret_;
  }
  [[nodiscard]] Result<std::vector<std::string>> removeOlderThan(const std::string& before,
                                                                 size_t limit) override {
    std::lock_guard lock(mu_);
    // Sorting these pairs puts the oldest first, with ties broken by id, so limit drops the
    // newest: of three old reports and a limit of 2, the third waits for another call. The times
    // are compared as text, so their format must sort in time order.
    std::vector<std::pair<std::string, std::string>> old;  // (createdAt, id)
    for (const auto& [id, report] : reports_)
      if (report.createdAt < before) old.emplace_back(report.createdAt, id);
    std::sort(old.begin(), old.end());
    if (old.size() > limit) old.resize(limit);
    std::vector<std::string> removed;
    for (auto& [at, id] : old) {
      reports_.erase(id);
      removed.push_back(std::move(id));
    }
    return removed;
  }
  [[nodiscard]] Result<uint64_t> usedBytes() override {
    std::lock_guard lock(mu_);
    // Counts the secret, ids and JSON bodies only; delete hashes, creation times and container
    // overhead are left out.
    uint64_t bytes = secret_.size();
    for (const auto& [id, report] : reports_) bytes += id.size() + report.json.size();
    return bytes;
  }
  [[nodiscard]] Result<uint64_t> reportCount() override {
    std::lock_guard lock(mu_);
    return reports_.size();
  }
  [[nodiscard]] Result<void> checkRead() override { return {}; }
  [[nodiscard]] Result<void> checkWrite() override { return {}; }
  [[nodiscard]] Result<UploadAdmission> admitUpload(const std::string& client, int64_t nowMs,
                                                    size_t limit, int64_t windowMs) override {
    std::lock_guard lock(mu_);
    // Drops expired admissions of all clients, so those who never return don't pile up. With nowMs
    // 5000 and windowMs 1000, an entry at 4000 goes and one at 4001 stays.
    std::erase_if(uploads_, [&](const auto& entry) { return entry.second <= nowMs - windowMs; });
    auto [first, last] = uploads_.equal_range(client);
    // The first != last test keeps a limit of 0 from reading an entry out of an empty range.
    if (first != last && static_cast<size_t>(std::distance(first, last)) >= limit) {
      int64_t oldest = first->second;
      // Entries are in order of insertion, which need not be time order when threads pass their
      // own nowMs, so the minimum is searched for.
      for (auto it = first; it != last; ++it) oldest = std::min(oldest, it->second);
      return refusedAdmission(oldest, nowMs, windowMs);
    }
    // Only admitted uploads are recorded, so retries while refused don't prolong the wait.
    uploads_.emplace(client, nowMs);
    return UploadAdmission{.admitted = true};
  }

 private:
  // Everything below is guarded by mu_.
  std::mutex mu_;
  std::map<std::string, StoredReport> reports_;
  std::string secretDay_, secret_;
  std::multimap<std::string, int64_t> uploads_;  // client, time of each admission counted
};

}  // namespace tarvo
