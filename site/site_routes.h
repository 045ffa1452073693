#pragma once

#include <chrono>
#include <cstdint>

#include "site/rate_limit.h"
#include "site/report_store.h"
#include "site/speed.h"
#include "web/http_core.h"

namespace tarvo {

// Upload bounds: a report of at most 4 MiB; 30 uploads per client address per hour.
inline constexpr uint64_t kReportLimit = 4 << 20;
inline constexpr size_t kUploadsPerWindow = 30;
inline constexpr auto kUploadWindow = std::chrono::hours(1);

// The companion site's HTTP interface on the shared core:
//   GET  /api/speed?bytes=N      N random bytes, streamed (1..100,000,000; else 10,000,000)
//   POST /api/speed              reads and counts up to 100,000,000 bytes: {"bytes":N}
//   POST /api/deep-reports       stores a report: 201 {"id":ID,"url":"/r/ID"}
//   GET  /api/deep-reports/ID    the stored report JSON
//   GET  /r/ID                   the stored report as a page
//   GET  /healthz                "ok"
// Errors are plain text (web/http_message.h). The store must outlive the routes; the routes
// hold only the upload counts of the rate limit. Safe to call from several threads at once.
class SiteRoutes : public HttpHandler {
 public:
  SiteRoutes(ReportStore& store, SpeedPayload speed);

  HttpResponse handle(const HttpRequest& request) override;
  // The routes that reach the store.
  bool mayBlock(const HttpRequest& request) const override;
  // Report uploads are kept up to 4 MiB and speed uploads counted up to 100,000,000 bytes; a
  // declared length past either is refused unread. Other bodies are counted and dropped.
  BodyPolicy bodyPolicy(std::string_view method, std::string_view target) const override;

 private:
  HttpResponse route(const std::string& path, const HttpRequest& request);
  HttpResponse speedDownload(const HttpRequest& request) const;
  HttpResponse speedUpload(const HttpRequest& request) const;
  HttpResponse upload(const HttpRequest& request);
  HttpResponse reportJson(const std::string& id);
  HttpResponse reportPageAnswer(const std::string& id);

  ReportStore& store_;
  const SpeedPayload speed_;
  RateLimit uploads_{kUploadsPerWindow, kUploadWindow};
};

}  // namespace tarvo
