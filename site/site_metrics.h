#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo {

// The site's counters, shown in the Prometheus text format (version 0.0.4):
//   tarvo_site_requests_total{route,status}   requests answered
//   tarvo_site_upload_bytes_total             body bytes of report uploads received
//   tarvo_site_stored_reports                 reports in the store (left out when unknown)
//   tarvo_site_store_errors_total             store operations that failed
//   tarvo_site_request_duration_seconds       histogram of request durations
// Routes are a fixed set of names (routeName), so a client cannot grow the series. Any thread
// may call it.
class SiteMetrics {
 public:
  void answered(std::string_view route, int status, std::chrono::steady_clock::duration took);
  void uploadReceived(uint64_t bytes) { uploadBytes_ += bytes; }
  void storeFailed() { ++storeErrors_; }

  std::string text(std::optional<uint64_t> storedReports) const;

 private:
  static constexpr std::array<double, 11> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                      0.5,   1,    2.5,   5,    10};
  std::atomic<uint64_t> uploadBytes_{0};
  std::atomic<uint64_t> storeErrors_{0};
  // Everything below is guarded by mu_.
  mutable std::mutex mu_;
  std::map<std::pair<std::string, int>, uint64_t> requests_;
  std::array<uint64_t, kBuckets.size()> buckets_{};  // each counts only its own span
  uint64_t durations_ = 0;
  double secondsSum_ = 0;
};

// The route a path belongs to, as metrics name it: "/", "/healthz", "/readyz", "/api/speed",
// "/api/deep-reports", "/api/deep-reports/{id}", "/r/{id}" or "other".
std::string_view routeName(std::string_view path);

}  // namespace tarvo
