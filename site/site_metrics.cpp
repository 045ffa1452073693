/*
 * Counts what the site answers and writes the counts out as Prometheus text. answered() puts a
 * request under its route and status and its duration into at most one bucket; text() adds the
 * buckets up, since the format wants cumulative ones. Both hold mu_, so one text shows request
 * counts and durations of the same moment, while the upload and store-error counters are atomics
 * read on their own.
 */
#include "site/site_metrics.h"

#include "base/text_format.h"

namespace tarvo {

std::string_view routeName(std::string_view path) {
  for (std::string_view exact : {"/", "/healthz", "/readyz", "/api/speed", "/api/deep-reports"})
    if (path == exact) return exact;
  // The exact names were tried first, so this takes what follows the slash, whatever it is, and
  // the id itself stays out of the metrics.
  if (path.starts_with("/api/deep-reports/")) return "/api/deep-reports/{id}";
  if (path.starts_with("/r/")) return "/r/{id}";
  return "other";
}

void SiteMetrics::answered(std::string_view route, int status,
                           std::chrono::steady_clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  std::lock_guard lock(mu_);
  ++requests_[{std::string(route), status}];
  // The first bound not below the duration takes it: 0.03 s goes to 0.05. More than 10 s fits no
  // bucket and is seen in durations_ alone, which becomes +Inf.
  for (size_t i = 0; i < kBuckets.size(); ++i)
    if (seconds <= kBuckets[i]) {
      ++buckets_[i];
      break;
    }
  ++durations_;
  secondsSum_ += seconds;
}

std::string SiteMetrics::text(std::optional<uint64_t> storedReports) const {
  std::string out =
      "# HELP tarvo_site_requests_total Requests answered, by route and status.\n"
      "# TYPE tarvo_site_requests_total counter\n";
  std::lock_guard lock(mu_);
  for (const auto& [key, count] : requests_)
    out += format("tarvo_site_requests_total{route=\"%s\",status=\"%d\"} %llu\n", key.first.c_str(),
                  key.second, static_cast<unsigned long long>(count));
  out += format(
      "# HELP tarvo_site_upload_bytes_total Body bytes of report uploads received.\n"
      "# TYPE tarvo_site_upload_bytes_total counter\n"
      "tarvo_site_upload_bytes_total %llu\n",
      static_cast<unsigned long long>(uploadBytes_.load()));
  out +=
      "# HELP tarvo_site_stored_reports Reports in the store.\n"
      "# TYPE tarvo_site_stored_reports gauge\n";
  if (storedReports)
    out +=
        format("tarvo_site_stored_reports %llu\n", static_cast<unsigned long long>(*storedReports));
  out += format(
      "# HELP tarvo_site_store_errors_total Operations of the report store that failed.\n"
      "# TYPE tarvo_site_store_errors_total counter\n"
      "tarvo_site_store_errors_total %llu\n",
      static_cast<unsigned long long>(storeErrors_.load()));
  out +=
      "# HELP tarvo_site_request_duration_seconds Time from a request's first byte to its "
      "answer's last.\n"
      "# TYPE tarvo_site_request_duration_seconds histogram\n";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    // Spans holding 2, 0 and 3 are written as 2, 2 and 5.
    cumulative += buckets_[i];
    out += format("tarvo_site_request_duration_seconds_bucket{le=\"%g\"} %llu\n", kBuckets[i],
                  static_cast<unsigned long long>(cumulative));
  }
  out += format(
      "tarvo_site_request_duration_seconds_bucket{le=\"+Inf\"} %llu\n"
      "tarvo_site_request_duration_seconds_sum %.6f\n"
      "tarvo_site_request_duration_seconds_count %llu\n",
      static_cast<unsigned long long>(durations_), secondsSum_,
      static_cast<unsigned long long>(durations_));
  return out;
}

}  // namespace tarvo
