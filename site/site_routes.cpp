/*
 * Turns each request into an answer: handle() refuses a repeated Host, cuts the target down to its
 * path and lets route() pick the handler by exact path first, then by prefix. Handlers that need
 * reports ask the store each time and pass its errors to storeUnavailable(), which counts and logs
 * them. Rendered pages are kept in memory, yet the store decides whether one may still be shown.
 * An upload is counted and admitted before its body is judged, and stored last. mayBlock(),
 * onlyReads() and bodyPolicy() test the same paths as route(), so a new route concerns them too.
 */
#include "site/site_routes.h"

#include "base/json_decode.h"
#include "base/text_format.h"
#include "platform/clock.h"
#include "site/access_log.h"
#include "site/report_check.h"
#include "site/report_id.h"
#include "site/report_page.h"
#include "site/site_crypto.h"
#include "site/site_pages.h"
#include "web/url_text.h"

namespace tarvo {
namespace {

// Only the trailing slash tells these two apart: the bare path takes uploads, while the prefix is
// followed by an id, so GET "/api/deep-reports/" asks for the empty id and gets 404.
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

// A page of the site: HTML under the report page's policy.
HttpResponse htmlPage(int status, std::string html) {
  HttpResponse r;
  r.status = status;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.set("Content-Security-Policy", reportPagePolicy());
  r.set("Referrer-Policy", "no-referrer");
  r.body = std::move(html);
  return r;
}

HttpResponse pageNotFound() {
  static const std::string page = notFoundPage();
  HttpResponse r = htmlPage(404, page);
  r.set("Cache-Control", "no-store");
  return r;
}

// A page answer that sends the kept page without copying it.
StreamedBody sharedBody(PageCache::Page page) {
  constexpr size_t kPiece = 256 << 10;
  // The lambda holds its own reference to the page, so a page dropped from the cache midway is
  // still sent whole. A page of 600 KiB goes out as 256, 256 and 88 KiB; then the offset equals
  // the size and the piece is empty.
  return {.length = page->size(), .next = [page, offset = size_t(0)]() mutable {
            std::string_view piece = std::string_view(*page).substr(offset, kPiece);
            offset += piece.size();
            return piece;
          }};
}

// With no ";" find() gives npos and the whole text is taken; "Application/JSON; charset=utf-8"
// comes down to "application/json".
bool isJsonType(const std::string& contentType) {
  std::string type = asciiLower(trimSpace(contentType.substr(0, contentType.find(';'))));
  return type == "application/json";
}

}  // namespace

// pages_ reads settings_, not the parameter, which has been moved from by then. Members are set up
// in the order the class declares them, so settings_ must stay declared above pages_.
SiteRoutes::SiteRoutes(ReportStore& store, SpeedPayload speed, SiteSettings settings)
    : store_(store),
      speed_(std::move(speed)),
      settings_(std::move(settings)),
      pages_(settings_.pageCacheBytes) {}

bool SiteRoutes::mayBlock(const HttpRequest& request) const {
  std::string path = targetPath(request.target);
  return path == kReportsPath || path.starts_with(kReportsPrefix) ||
         path.starts_with(kPagePrefix) || path == "/readyz";
}

void SiteRoutes::answered(const HttpRequest& request, const AnswerRecord& record) {
  metrics_.answered(routeName(targetPath(request.target)), record.status, record.took);
  if (settings_.accessLog) {
    const std::string line = accessLogLine(std::chrono::system_clock::now(), request, record);
    std::fprintf(settings_.accessLog, "%s\n", line.c_str());
    std::fflush(settings_.accessLog);
  }
}

// When the count fails the other counters are still given. storeUnavailable() is called for its
// effects alone, and before text(), so the failure is counted by the time the text is made.
std::string SiteRoutes::metricsText() {
  std::optional<uint64_t> stored;
  if (auto count = store_.reportCount())
    stored = *count;
  else
    storeUnavailable(count.error());
  return metrics_.text(stored);
}

HttpResponse MetricsRoutes::handle(const HttpRequest& request) {
  if (targetPath(request.target) != "/metrics") return notFound();
  if (!reads(request)) return methodRefused("GET");
  HttpResponse r;
  r.set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  r.set("Cache-Control", "no-store");
  r.body = site_.metricsText();
  return r;
}

// DELETE falls out through reads(), and /readyz is left out although it answers GET, since its
// check also writes to the store.
bool SiteRoutes::onlyReads(const HttpRequest& request) const {
  std::string path = targetPath(request.target);
  return reads(request) && (path.starts_with(kReportsPrefix) || path.starts_with(kPagePrefix));
}

// Failures of the store are the operator's business: the client learns only that it failed.
HttpResponse SiteRoutes::storeUnavailable(const Error& e) {
  metrics_.storeFailed();
  failures_.write("tarvo-site: the report store is unavailable: " + e.message);
  return errorAnswer(503, "the report store is unavailable");
}

// Decides by method and path how much of a body is taken. A body cut at its limit reaches the
// handler with bodyCut set, which upload() and speedUpload() turn into 413.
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
  if (path == "/readyz") return reads(request) ? readiness() : methodRefused("GET");
  if (path == "/") {
    if (!reads(request)) return methodRefused("GET");
    HttpResponse r = htmlPage(200, indexPage(settings_.publicBase));
    r.set("Cache-Control", "max-age=300");
    return r;
  }
  if (path == "/api/speed") {
    if (reads(request)) return speedDownload(request);
    if (request.method == "POST") return speedUpload(request);
    return methodRefused("GET, POST");
  }
  if (path == kReportsPath)
    return request.method == "POST" ? upload(request) : methodRefused("POST");
  if (path.starts_with(kReportsPrefix)) {
    // Everything after the prefix, further slashes included, is taken as the id; the handlers
    // check its form with isReportId() before they ask the store.
    std::string id = path.substr(kReportsPrefix.size());
    if (reads(request)) return reportJson(id);
    if (request.method == "DELETE") return removeReport(id, request);
    return methodRefused("GET, DELETE");
  }
  if (path.starts_with(kPagePrefix))
    return reads(request) ? reportPageAnswer(path.substr(kPagePrefix.size()))
                          : methodRefused("GET");
  return pageNotFound();
}

// Reading is checked first, and the first failure ends the check. The answer of storeUnavailable()
// is dropped for one that names the half that failed.
HttpResponse SiteRoutes::readiness() {
  HttpResponse r;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.set("Cache-Control", "no-store");
  // The cause is the operator's: it goes to standard error, the answer says only what failed.
  if (auto read = store_.checkRead(); !read) {
    storeUnavailable(read.error());
    return errorAnswer(503, "not ready: the report store cannot be read");
  }
  if (auto written = store_.checkWrite(); !written) {
    storeUnavailable(written.error());
    return errorAnswer(503, "not ready: the report store cannot be written");
  }
  r.body = "ready";
  return r;
}

// Looks at the bytes used before the new report, not at its size: with a cap of 100 MiB and 99 in
// use, a 4 MiB report is still let in. A store that cannot tell its use gives 503, so an unknown
// size does not count as room.
std::optional<HttpResponse> SiteRoutes::storeFull() {
  if (settings_.maxStoreBytes == 0) return std::nullopt;
  auto used = store_.usedBytes();
  if (!used) return storeUnavailable(used.error());
  if (*used < settings_.maxStoreBytes) return std::nullopt;
  fullLog_.write(format("tarvo-site: the report store is full: %llu bytes used, the cap is %llu",
                        static_cast<unsigned long long>(*used),
                        static_cast<unsigned long long>(settings_.maxStoreBytes)));
  return errorAnswer(507, "the report store is full");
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
  metrics_.uploadReceived(request.bodyLength);
  auto client = clientKey(
      settings_.proxies.clientAddress(request.peer, request.forwarded, request.forwardedFor));
  if (!client) return storeUnavailable(client.error());
  // Every attempt counts, so nobody gets to try the parser or the store more often.
  const int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(settings_.clock().time_since_epoch())
          .count();
  auto admission = store_.admitUpload(
      *client, nowMs, settings_.uploadsPerHour,
      std::chrono::duration_cast<std::chrono::milliseconds>(kUploadWindow).count());
  if (!admission) return storeUnavailable(admission.error());
  if (!admission->admitted) {
    HttpResponse r = errorAnswer(429, "too many uploads from this address; try again later");
    r.set("Retry-After", std::to_string(admission->retryAfterSeconds));
    return r;
  }
  if (request.bodyCut)
    return errorAnswer(413, "a report holds at most " + std::to_string(kReportLimit) + " bytes");
  if (!isJsonType(request.contentType))
    return errorAnswer(400, "a report is sent as Content-Type application/json");

  // Replacing invalid UTF-8 may triple a text, and the limit is on what is kept.
  std::string text = utf8Sanitize(request.body);
  if (text.size() > kReportLimit)
    return errorAnswer(413, "a report holds at most " + std::to_string(kReportLimit) +
                                " bytes; this one is " + std::to_string(text.size()) +
                                " once invalid UTF-8 is replaced");
  // The replaced text is parsed, not the body as sent, so what is checked here is exactly what
  // put() stores and the page later parses.
  auto value = parseJson(text);
  if (!value) return errorAnswer(400, "the report is not JSON: " + value.error().message);
  if (std::string problem = reportProblem(*value); !problem.empty())
    return errorAnswer(400, problem);
  // The parsed copy is many times the text; only the text is kept from here on.
  *value = nlohmann::json();

  if (auto full = storeFull()) return std::move(*full);

  auto id = newReportId();
  if (!id) return storeUnavailable(id.error());
  auto token = newDeleteToken();
  if (!token) return storeUnavailable(token.error());
  // Only the token's hash is kept. The token itself leaves in this answer and cannot be had again,
  // as the store has no copy.
  StoredReport report{.id = *id,
                      .json = std::move(text),
                      .createdAt = utcStamp(settings_.clock()),
                      .deleteHash = sha256Hex(*token)};
  // The answer is made only after the commit, so an id the uploader holds always resolves.
  if (auto stored = store_.put(report); !stored) return storeUnavailable(stored.error());

  const std::string url = settings_.publicBase + std::string(kPagePrefix) + *id;
  HttpResponse r;
  r.status = 201;
  r.set("Content-Type", "application/json");
  r.set("Location", url);
  r.set("Cache-Control", "no-store");
  // Joined without escaping, so the id, the token and publicBase must hold no quote or backslash.
  r.body = "{\"id\":\"" + *id + "\",\"url\":\"" + url + "\",\"deleteToken\":\"" + *token + "\"}";
  return r;
}

// Asks the store for a secret on the first upload and on the first one of each new day; secretDay_
// starts empty and so matches no day. The lock is held throughout, so parallel uploads wait for
// one fetch rather than each making their own.
Result<std::string> SiteRoutes::clientKey(const std::string& peer) {
  const std::string day = utcStamp(std::chrono::system_clock::now()).substr(0, 10);
  std::lock_guard lock(secretMu_);
  if (day != secretDay_) {
    auto fresh = randomBytes(32);
    if (!fresh) return std::unexpected(fresh.error());
    // The store keeps the day's secret, so a restart within the day counts as before.
    auto secret = store_.daySecret(day, *fresh);
    if (!secret) return std::unexpected(secret.error());
    // Set only after both steps worked: after a failure the day still differs and the next upload
    // tries again.
    secretDay_ = day;
    secret_ = std::move(*secret);
  }
  return hmacSha256Hex(secret_, addressForLimit(peer));
}

HttpResponse SiteRoutes::removeReport(const std::string& id, const HttpRequest& request) {
  // Whether the id exists and whether the token fits get one and the same answer, so that
  // neither can be probed alone.
  constexpr std::string_view kBearer = "Bearer ";
  const std::string& auth = request.authorization;
  // A bare "Bearer " is 7 characters and fails the length test, which also keeps the later
  // substr() in range. The scheme's case does not matter: "bearer abc" passes on to the token.
  if (!isReportId(id) || auth.size() <= kBearer.size() ||
      asciiLower(auth.substr(0, kBearer.size())) != asciiLower(std::string(kBearer)))
    return notFound();
  const std::string given = sha256Hex(trimSpace(auth.substr(kBearer.size())));
  auto kept = store_.deleteHash(id);
  if (!kept) return storeUnavailable(kept.error());
  if (!*kept || (*kept)->empty() || !sameSecret(given, **kept)) return notFound();
  auto removed = store_.remove(id);
  if (!removed) return storeUnavailable(removed.error());
  // After the removal, not before: a view in between would render the page from the store and keep
  // it again. Done even when remove() found nothing, as another instance may have been first.
  pages_.erase(id);
  if (!*removed) return notFound();
  HttpResponse r;
  r.status = 204;
  return r;
}

HttpResponse SiteRoutes::reportJson(const std::string& id) {
  if (!isReportId(id)) return notFound();
  auto stored = store_.get(id);
  if (!stored) return storeUnavailable(stored.error());
  if (!*stored) return notFound();
  HttpResponse r;
  r.set("Content-Type", "application/json");
  r.set("Content-Security-Policy", "default-src 'none'");
  r.set("Cache-Control", "no-store");
  r.body = std::move(**stored);
  return r;
}

HttpResponse SiteRoutes::reportPageAnswer(const std::string& id) {
  if (!isReportId(id)) return pageNotFound();
  // Both are set from within the callback and tell what this request did itself: when the page was
  // kept already, or rendered by another request, they stay as they are.
  std::optional<Error> failure;
  bool rendered = false;
  PageCache::Page page = pages_.get(id, [&]() -> PageCache::Page {
    rendered = true;
    auto stored = store_.get(id);
    if (!stored) {
      failure = stored.error();
      return nullptr;
    }
    if (!*stored) return nullptr;
    auto report = parseJson(**stored);
    if (!report) {
      failure = Error{"report " + id + ": " + report.error().message};
      return nullptr;
    }
    return std::make_shared<const std::string>(reportPage(*report, id));
  });
  if (!page) {
    // A missing report gives null without a failure and so comes past this test to the second
    // look, which answers 404.
    if (failure) return storeUnavailable(*failure);
    // Another request rendered it and found nothing to show: look again for the reason.
    auto stored = store_.get(id);
    if (!stored) return storeUnavailable(stored.error());
    if (!*stored) return pageNotFound();
    return storeUnavailable(Error{"report " + id + " could not be shown"});
  }
  if (!rendered) {
    // A kept page is shown only while its report is stored: another instance on the same
    // store may have removed it. Reports never change, so that it is there is all to ask.
    auto still = store_.deleteHash(id);
    // deleteHash() serves as a test of existence: it fetches a short hash where get() would fetch
    // up to 4 MiB.
    if (!still) return storeUnavailable(still.error());
    if (!*still) {
      pages_.erase(id);
      return pageNotFound();
    }
  }
  // The same headers as in htmlPage(), which is not used because it would copy the page into the
  // body; a change to one belongs in both.
  HttpResponse r;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.set("Content-Security-Policy", reportPagePolicy());
  r.set("Referrer-Policy", "no-referrer");
  r.set("Cache-Control", "no-store");
  r.streamed = sharedBody(std::move(page));
  return r;
}

}  // namespace tarvo
