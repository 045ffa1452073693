#include "site/site_routes.h"

#include <cstdio>

#include "base/json_decode.h"
#include "base/text_format.h"
#include "platform/clock.h"
#include "site/report_id.h"
#include "site/report_page.h"
#include "web/url_text.h"

namespace tarvo {
namespace {

constexpr std::string_view kReportsPath = "/api/deep-reports";
constexpr std::string_view kReportsPrefix = "/api/deep-reports/";
constexpr std::string_view kPagePrefix = "/r/";

bool reads(const HttpRequest& request) {
  return request.method == "GET" || request.method == "HEAD";
}

HttpResponse methodRefused(const char* allowed) {
  HttpResponse r = errorAnswer(405, std::string(allowed) + " required");
  r.set("Allow", allowed);
  return r;
}

HttpResponse notFound() { return errorAnswer(404, "404 page not found"); }

// Failures of the store are the operator's business: the client learns only that it failed.
HttpResponse storeFailed(const Error& e) {
  std::fprintf(stderr, "tarvo-site: %s\n", e.message.c_str());
  return errorAnswer(500, "the report store failed; try again later");
}

bool isJsonType(const std::string& contentType) {
  std::string type = asciiLower(trimSpace(contentType.substr(0, contentType.find(';'))));
  return type == "application/json";
}

// Why a parsed upload is no report; "" when it has what the site relies on.
std::string reportProblem(const nlohmann::json& value) {
  if (!value.is_object()) return "a report is a JSON object";
  auto version = value.find("version");
  if (version == value.end() || !version->is_number_integer())
    return "the report has no \"version\" number";
  auto stages = value.find("stages");
  if (stages == value.end() || !stages->is_array()) return "the report has no \"stages\" list";
  return "";
}

}  // namespace

SiteRoutes::SiteRoutes(ReportStore& store, SpeedPayload speed)
    : store_(store), speed_(std::move(speed)) {}

bool SiteRoutes::mayBlock(const HttpRequest& request) const {
  std::string path = targetPath(request.target);
  return path == kReportsPath || path.starts_with(kReportsPrefix) || path.starts_with(kPagePrefix);
}

BodyPolicy SiteRoutes::bodyPolicy(std::string_view method, std::string_view target) const {
  if (method == "POST") {
    std::string path = targetPath(target);
    if (path == kReportsPath)
      return {.limit = kReportLimit, .keep = true, .refuseDeclaredOverLimit = true};
    if (path == "/api/speed")
      return {.limit = kSpeedMaxBytes, .keep = false, .refuseDeclaredOverLimit = true};
  }
  return {.limit = kBodyLimit, .keep = false, .refuseDeclaredOverLimit = false};
}

HttpResponse SiteRoutes::handle(const HttpRequest& request) {
  if (request.hostRepeated) return repeatedHostRefusal();
  HttpResponse r = route(targetPath(request.target), request);
  r.set("X-Content-Type-Options", "nosniff");
  return r;
}

HttpResponse SiteRoutes::route(const std::string& path, const HttpRequest& request) {
  if (path == "/healthz") {
    HttpResponse r;
    r.set("Content-Type", "text/plain; charset=utf-8");
    r.body = "ok";
    return r;
  }
  if (path == "/api/speed") {
    if (reads(request)) return speedDownload(request);
    if (request.method == "POST") return speedUpload(request);
    return methodRefused("GET, POST");
  }
  if (path == kReportsPath)
    return request.method == "POST" ? upload(request) : methodRefused("POST");
  if (path.starts_with(kReportsPrefix))
    return reads(request) ? reportJson(path.substr(kReportsPrefix.size())) : methodRefused("GET");
  if (path.starts_with(kPagePrefix))
    return reads(request) ? reportPageAnswer(path.substr(kPagePrefix.size()))
                          : methodRefused("GET");
  return notFound();
}

HttpResponse SiteRoutes::speedDownload(const HttpRequest& request) const {
  HttpResponse r;
  r.set("Content-Type", "application/octet-stream");
  r.set("Cache-Control", "no-store");
  r.streamed = speed_.body(requestedSpeedBytes(request.target));
  return r;
}

HttpResponse SiteRoutes::speedUpload(const HttpRequest& request) const {
  if (request.bodyCut)
    return errorAnswer(413,
                       "a speed upload holds at most " + std::to_string(kSpeedMaxBytes) + " bytes");
  HttpResponse r;
  r.set("Content-Type", "application/json");
  r.set("Cache-Control", "no-store");
  r.body = "{\"bytes\":" + std::to_string(request.bodyLength) + "}";
  return r;
}

HttpResponse SiteRoutes::upload(const HttpRequest& request) {
  // Every attempt counts, so nobody gets to try the parser or the store more often.
  if (auto admission = uploads_.admit(request.peer, RateLimit::Clock::now()); !admission.admitted) {
    HttpResponse r = errorAnswer(429, "too many uploads from this address; try again later");
    r.set("Retry-After", std::to_string(admission.retryAfter.count()));
    return r;
  }
  if (request.bodyCut)
    return errorAnswer(413, "a report holds at most " + std::to_string(kReportLimit) + " bytes");
  if (!isJsonType(request.contentType))
    return errorAnswer(400, "a report is sent as Content-Type application/json");

  std::string text = utf8Sanitize(request.body);
  auto value = parseJson(text);
  if (!value) return errorAnswer(400, "the report is not JSON: " + value.error().message);
  if (std::string problem = reportProblem(*value); !problem.empty())
    return errorAnswer(400, problem);

  auto id = newReportId();
  if (!id) return storeFailed(id.error());
  StoredReport report{.id = *id,
                      .json = std::move(text),
                      .createdAt = utcStamp(std::chrono::system_clock::now()),
                      .client = request.peer};
  // The answer is made only after the commit, so an id the uploader holds always resolves.
  if (auto stored = store_.put(report); !stored) return storeFailed(stored.error());

  const std::string url = std::string(kPagePrefix) + *id;
  HttpResponse r;
  r.status = 201;
  r.set("Content-Type", "application/json");
  r.set("Location", url);
  r.body = "{\"id\":\"" + *id + "\",\"url\":\"" + url + "\"}";
  return r;
}

HttpResponse SiteRoutes::reportJson(const std::string& id) {
  if (!isReportId(id)) return notFound();
  auto stored = store_.get(id);
  if (!stored) return storeFailed(stored.error());
  if (!*stored) return notFound();
  HttpResponse r;
  r.set("Content-Type", "application/json");
  r.set("Content-Security-Policy", "default-src 'none'");
  r.body = std::move(**stored);
  return r;
}

HttpResponse SiteRoutes::reportPageAnswer(const std::string& id) {
  if (!isReportId(id)) return notFound();
  auto stored = store_.get(id);
  if (!stored) return storeFailed(stored.error());
  if (!*stored) return notFound();
  auto report = parseJson(**stored);
  if (!report) return storeFailed(Error{"report " + id + ": " + report.error().message});
  HttpResponse r;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.set("Content-Security-Policy", reportPagePolicy());
  r.set("Referrer-Policy", "no-referrer");
  r.body = reportPage(*report, id);
  return r;
}

}  // namespace tarvo
