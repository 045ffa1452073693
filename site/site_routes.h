#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "site/failure_log.h"
#include "site/page_cache.h"
#include "site/proxy_trust.h"
#include "site/report_store.h"
#include "site/site_clock.h"
#include "site/site_metrics.h"
#include "site/speed.h"
#include "web/http_core.h"

namespace tarvo {

// Upload bounds: a report of at most 4 MiB as stored (after invalid UTF-8 is replaced); 30
// uploads per client address per hour unless the settings say otherwise, counted in the store
// so that every instance on one store counts alike. Addresses are counted by their keyed hash only,
// under a secret replaced every UTC day, and no address is ever stored.
inline constexpr uint64_t kReportLimit = 4 << 20;
inline constexpr size_t kUploadsPerWindow = 30;
inline constexpr auto kUploadWindow = std::chrono::hours(1);
// Rendered pages kept in memory; a page is at most a few times its 4 MiB report.
inline constexpr size_t kPageCacheBytes = 64 << 20;

// How a site is run; the defaults are those of a site answering clients directly.
struct SiteSettings {
  size_t pageCacheBytes = kPageCacheBytes;
  // Uploads admitted per client address within kUploadWindow.
  size_t uploadsPerHour = kUploadsPerWindow;
  // Past this many bytes used in the store (ReportStore::usedBytes) uploads are refused with
  // 507; 0 sets no cap.
  uint64_t maxStoreBytes = 0;
  // The reverse proxies whose word on the client's address is taken.
  ProxyTrust proxies{};
  // The site's absolute address without a trailing "/", put in front of the paths of links that
  // must be absolute; "" gives paths alone. Never taken from a request's Host.
  std::string publicBase{};
  // What dates a new report.
  SiteClock clock = [] { return std::chrono::system_clock::now(); };
  // Where the access log goes, one line per answer (site/access_log.h); none when null.
  std::FILE* accessLog = nullptr;
};

// The companion site's HTTP interface on the shared core:
//   GET  /                       what the site is and how a report is removed (HTML)
//   GET  /api/speed?bytes=N      N random bytes, streamed (1..100,000,000; else 10,000,000)
//   POST /api/speed              reads and counts up to 100,000,000 bytes: {"bytes":N}
//   POST /api/deep-reports       stores a report: 201 {"id":ID,"url":"/r/ID","deleteToken":T}
//                                (the url absolute on the public base when one is set); 400
//                                naming the first way it is no report (site/report_check.h);
//                                507 when the store has reached its cap
//   GET  /api/deep-reports/ID    the stored report JSON
//   DELETE /api/deep-reports/ID  with "Authorization: Bearer T": removes the report, 204; an
//                                unknown id and a wrong token get the same 404
//   GET  /r/ID                   the stored report as a page, rendered once and kept (a kept
//                                page is shown only while the store still holds its report,
//                                which another instance may have removed); sent with
//                                Cache-Control no-store, so a removed one is gone at once
//   GET  /healthz                "ok", answered at once
//   GET  /readyz                 "ready" once the store was read and written, on a worker;
//                                else 503 saying which of the two failed
// Any other path answers an HTML page of 404, as does a page of a report that is not there.
// The API's errors are plain text (web/http_message.h); when the store fails the answer is 503
// and the cause goes to standard error, dated, at most once a minute. Every answer is counted
// (site/site_metrics.h) and, when the settings name a stream, logged (site/access_log.h). The
// store must outlive the routes; the routes hold the rendered pages. Safe to call from several
// threads at once.
class SiteRoutes : public HttpHandler {
 public:
  SiteRoutes(ReportStore& store, SpeedPayload speed, SiteSettings settings = {});

  HttpResponse handle(const HttpRequest& request) override;
  // Writes the access-log line and counts the answer.
  void answered(const HttpRequest& request, const AnswerRecord& record) override;
  // The routes that reach the store.
  bool mayBlock(const HttpRequest& request) const override;
  // Pages and stored JSON are read on a pool apart from uploads, so that neither waits for
  // the other.
  bool onlyReads(const HttpRequest& request) const override;

  // Forgets the rendered page of a report that is gone.
  void forgetPage(const std::string& id) { pages_.erase(id); }
  // Report uploads are kept up to 4 MiB and speed uploads counted up to 100,000,000 bytes; a
  // declared length past either is refused unread. Other bodies are counted and dropped.
  BodyPolicy bodyPolicy(std::string_view method, std::string_view target) const override;

  // The counters in the Prometheus text format, the stored reports counted now (may block).
  std::string metricsText();

 private:
  HttpResponse route(const std::string& path, const HttpRequest& request);
  HttpResponse speedDownload(const HttpRequest& request) const;
  HttpResponse speedUpload(const HttpRequest& request) const;
  HttpResponse upload(const HttpRequest& request);
  HttpResponse reportJson(const std::string& id);
  HttpResponse removeReport(const std::string& id, const HttpRequest& request);
  // What the rate limit counts `peer` by: its keyed hash under today's secret.
  Result<std::string> clientKey(const std::string& peer);
  HttpResponse reportPageAnswer(const std::string& id);
  HttpResponse storeUnavailable(const Error& e);
  HttpResponse readiness();
  // The refusal while the store is past its cap; none while it has room.
  std::optional<HttpResponse> storeFull();

  ReportStore& store_;
  const SpeedPayload speed_;
  const SiteSettings settings_;
  SiteMetrics metrics_;
  FailureLog fullLog_;
  PageCache pages_;
  FailureLog failures_;
  std::mutex secretMu_;
  std::string secretDay_, secret_;  // guarded by secretMu_
};

// GET /metrics alone, for a listener of its own: the site's counters in the Prometheus text
// format. The routes must outlive it. Safe to call from several threads at once.
class MetricsRoutes : public HttpHandler {
 public:
  explicit MetricsRoutes(SiteRoutes& site) : site_(site) {}
  HttpResponse handle(const HttpRequest& request) override;
  // Counting the stored reports reads the store.
  bool mayBlock(const HttpRequest&) const override { return true; }
  bool onlyReads(const HttpRequest&) const override { return true; }
  BodyPolicy bodyPolicy(std::string_view, std::string_view) const override {
    return {.limit = kBodyLimit, .keep = false, .refuseDeclaredOverLimit = false};
  }

 private:
  SiteRoutes& site_;
};

}  // namespace tarvo
