#include "web/routes.h"

#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "engine/catalogue.h"
#include "engine/json_writer.h"
#include "engine/records_decode.h"
#include "engine/report_history.h"
#include "web/url_text.h"

namespace tarvo {
namespace {

using nlohmann::json;

constexpr char kJson[] = "application/json";
constexpr std::string_view kReportsPath = "/api/reports";
constexpr char kNoSuchReport[] = "no such report";
// Nesting allowed in a posted result; the page's own bodies are one level deep.
constexpr size_t kMaxBodyDepth = 64;

HttpResponse jsonAnswer(std::string body) {
  HttpResponse r;
  r.set("Content-Type", kJson);
  r.body = std::move(body);
  return r;
}

HttpResponse postRequired() { return errorAnswer(405, "POST required"); }

// The first JSON value of a body, nested at most kMaxBodyDepth levels: the page's results are
// flat, and a deeply nested body only costs the I/O thread time and memory to parse.
[[nodiscard]] Result<json> firstValue(const HttpRequest& request) {
  return firstJsonValue(request.body, request.bodyCut ? "the body is larger than 1 MiB" : "",
                        kMaxBodyDepth);
}

template <typename T>
[[nodiscard]] Result<T> decodeBody(const HttpRequest& request) {
  auto value = firstValue(request);
  if (!value) return std::unexpected(value.error());
  T record{};
  if (auto e = decodeRecord(*value, record)) return std::unexpected(*e);
  return record;
}

}  // namespace

Routes::Routes(App& app, RouteSettings settings)
    : app_(app), settings_(std::move(settings)), stateFeed_(app.subscribe()) {
  latestState_ = std::make_shared<const std::string>(app_.snapshotJSON());
}

std::string Routes::stateJSON() {
  std::lock_guard lock(stateMu_);
  while (auto snapshot = stateFeed_->take()) latestState_ = std::move(*snapshot);
  return *latestState_;
}

bool Routes::originAllowed(const std::string& origin) const {
  return !origin.empty() &&
         ((!settings_.companionOrigin.empty() && origin == settings_.companionOrigin) ||
          origin.starts_with("http://127.0.0.1:") || origin.starts_with("http://localhost:"));
}

const Routes::Route Routes::kRoutes[] = {
    {"/", &Routes::handleIndex, false, Blocking::never},
    {"/healthz", &Routes::handleHealth, false, Blocking::never},
    {"/api/state", &Routes::handleState, false, Blocking::never},
    {"/api/events", &Routes::handleEvents, false, Blocking::never},
    // The start runs the administrator check, which may start a child process.
    {"/api/start", &Routes::handleStart, true, Blocking::onThisMachine},
    {"/api/cancel", &Routes::handleCancel, true, Blocking::never},
    {"/api/report", &Routes::handleReport, false, Blocking::never},
    {"/api/upload", &Routes::handleUpload, true, Blocking::onRemoteHost},
    {"/api/upload/delete", &Routes::handleUploadDelete, true, Blocking::onRemoteHost},
    // Browser results are JSON bodies of up to 1 MiB: decoding one takes long enough to hold up
    // every other connection of an I/O thread.
    {"/api/gpu", &Routes::handleGPU, true, Blocking::onThisMachine},
    {"/api/display", &Routes::handleDisplay, true, Blocking::onThisMachine},
    {"/api/audio", &Routes::handleAudio, true, Blocking::onThisMachine},
};

const Routes::Route* Routes::routeFor(const std::string& target) {
  const std::string path = targetPath(target);
  for (const Route& r : kRoutes)
    if (r.path == path) return &r;
  return nullptr;
}

Routes::Blocking Routes::blocking(const HttpRequest& request) {
  // The saved reports are read from disk, and removing one may ask the site to remove its
  // upload as well.
  if (const std::string path = targetPath(request.target); isHistoryPath(path))
    return request.method == "POST" && path.ends_with("/delete") ? Blocking::onRemoteHost
                                                                 : Blocking::onThisMachine;
  if (request.method != "POST") return Blocking::never;
  const Route* r = routeFor(request.target);
  return r ? r->postWaitsOn : Blocking::never;
}

bool Routes::mayBlock(const HttpRequest& request) { return blocking(request) != Blocking::never; }

bool Routes::waitsOnRemote(const HttpRequest& request) {
  return blocking(request) == Blocking::onRemoteHost;
}

HttpResponse Routes::handle(const HttpRequest& request) {
  // A page on another site that has re-pointed its own host name at 127.0.0.1 would be
  // same-origin with us; the Host header it sends still names that site, so refuse it.
  if (request.hostRepeated) return repeatedHostRefusal();
  if (!request.host) {
    if (request.version >= 11) return errorAnswer(400, "missing required Host header");
  } else if (!hostAllowed(*request.host, settings_.addrHost)) {
    return errorAnswer(403, "invalid Host header");
  }

  if (const std::string path = targetPath(request.target); isHistoryPath(path)) {
    HttpResponse response = answerHistory(request, path);
    response.set("X-Content-Type-Options", "nosniff");
    return response;
  }

  HttpResponse response;
  const std::string& origin = request.origin;
  bool allowed = originAllowed(origin);
  if (request.method == "OPTIONS") {
    response.status = 204;
  } else if (request.method == "POST" && !origin.empty() && !allowed &&
             !(request.host && origin == "http://" + *request.host)) {
    // A form or fetch from a foreign page could otherwise start scans or post results: its
    // browser sends the request even though CORS hides the answer.
    response = errorAnswer(403, "cross-origin request refused");
  } else {
    response = route(request);
  }

  if (allowed) {
    response.set("Access-Control-Allow-Origin", origin);
    response.set("Vary", "Origin");
    response.set("Access-Control-Allow-Private-Network", "true");
  }
  response.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.set("Access-Control-Allow-Headers", "Content-Type");
  response.set("X-Content-Type-Options", "nosniff");
  return response;
}

HttpResponse Routes::route(const HttpRequest& request) {
  const Route* r = routeFor(request.target);
  if (!r) return errorAnswer(404, "404 page not found");
  if (r->postOnly && request.method != "POST") return postRequired();
  return (this->*r->answer)(request);
}

HttpResponse Routes::handleIndex(const HttpRequest&) {
  HttpResponse r;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.set("Cache-Control", "no-store");
  r.body = settings_.page;
  return r;
}

HttpResponse Routes::handleHealth(const HttpRequest&) { return jsonAnswer(R"({"ok":true})"); }

HttpResponse Routes::handleState(const HttpRequest&) {
  HttpResponse r = jsonAnswer(stateJSON());
  r.set("Cache-Control", "no-store");
  return r;
}

HttpResponse Routes::handleEvents(const HttpRequest&) {
  HttpResponse r;
  r.eventStream = true;
  r.set("Content-Type", "text/event-stream");
  r.set("Cache-Control", "no-store");
  r.set("Connection", "keep-alive");
  r.set("X-Accel-Buffering", "no");
  return r;
}

HttpResponse Routes::handleStart(const HttpRequest& request) {
  auto tests = queryValue(request.target, "tests");
  if (auto started = app_.startWithTests(splitTests(tests.value_or(""))); !started)
    return errorAnswer(409, started.error().message);
  return jsonAnswer(R"({"started":true})");
}

HttpResponse Routes::handleCancel(const HttpRequest&) {
  app_.stop();
  return jsonAnswer(R"({"cancelled":true})");
}

HttpResponse Routes::handleReport(const HttpRequest&) {
  std::optional<Report> report = app_.reportSnapshot();
  if (!report) return errorAnswer(404, "no report yet");
  HttpResponse r;
  r.set("Content-Type", kJson);
  r.set("Content-Disposition", "attachment; filename=\"tarvo-deep-scan-" + report->id + ".json\"");
  if (auto text = encodeCompact(*report)) r.body = std::move(*text) + "\n";
  return r;
}

HttpResponse Routes::handleUpload(const HttpRequest&) {
  std::optional<Report> report = app_.reportSnapshot();
  if (!report) return errorAnswer(400, "run a scan first");
  auto sent = uploadReport(app_.site(), *report, settings_.uploadLimit);
  if (!sent) return errorAnswer(sent.error().badRequest ? 500 : 502, sent.error().message);
  // A scan started while the upload ran has its own State; the address belongs to the old one.
  app_.recordUpload(report->id, {.id = std::move(sent->id),
                                 .url = std::move(sent->url),
                                 .deleteToken = std::move(sent->deleteToken),
                                 .uploadedAt = now()});
  return jsonAnswer(std::move(sent->body));
}

HttpResponse Routes::handleUploadDelete(const HttpRequest&) {
  std::optional<App::RemovableUpload> upload = app_.removableUpload();
  if (!upload) return errorAnswer(404, "no upload to remove");
  auto removed = removeUploadedReport(app_.site(), upload->receipt.id, upload->receipt.deleteToken,
                                      settings_.uploadLimit);
  if (!removed) return errorAnswer(removed.error().badRequest ? 500 : 502, removed.error().message);
  app_.uploadRemoved(*upload);
  return jsonAnswer(R"({"removed":true})");
}

HttpResponse Routes::handleGPU(const HttpRequest& request) {
  auto gpu = decodeBody<BrowserGPU>(request);
  if (!gpu) return errorAnswer(400, gpu.error().message);
  app_.setGPU(*gpu);
  return jsonAnswer(R"({"ok":true})");
}

HttpResponse Routes::handleDisplay(const HttpRequest& request) {
  auto d = decodeBody<BrowserDisplay>(request);
  if (!d) return errorAnswer(400, d.error().message);
  app_.setDisplay(std::move(*d));
  return jsonAnswer(R"({"ok":true})");
}

HttpResponse Routes::handleAudio(const HttpRequest& request) {
  auto a = decodeBody<BrowserAudio>(request);
  if (!a) return errorAnswer(400, a.error().message);
  app_.setAudio(a->heard, a->device, a->comment);
  return jsonAnswer(R"({"ok":true})");
}

bool Routes::isHistoryPath(const std::string& path) {
  return path == kReportsPath || path.starts_with(std::string(kReportsPath) + "/");
}

HttpResponse Routes::answerHistory(const HttpRequest& request, const std::string& path) {
  // Only the agent's own page: the rule that admits the companion site and other loopback
  // pages to the scan routes does not extend to what the machine has kept.
  if (!request.origin.empty() && !(request.host && request.origin == "http://" + *request.host))
    return errorAnswer(403, "cross-origin request refused");
  if (request.method == "OPTIONS") {
    HttpResponse r;
    r.status = 204;
    return r;
  }
  if (path == kReportsPath) return handleReportList();

  // "<id>", "<id>/delete" or "<id>/compare/<id>"; the id is checked before anything else.
  const std::string rest = path.substr(kReportsPath.size() + 1);
  const size_t slash = rest.find('/');
  const std::string id = rest.substr(0, slash);
  if (!isSavedReportId(id)) return errorAnswer(404, kNoSuchReport);
  if (slash == std::string::npos) return handleSavedReport(id);
  const std::string tail = rest.substr(slash + 1);
  if (tail == "delete") {
    if (request.method != "POST") return postRequired();
    return handleReportDelete(id);
  }
  if (tail.starts_with("compare/")) {
    const std::string other = tail.substr(8);
    if (!isSavedReportId(other)) return errorAnswer(404, kNoSuchReport);
    return handleCompare(id, other);
  }
  return errorAnswer(404, "404 page not found");
}

HttpResponse Routes::handleReportList() {
  auto folder = app_.reportFolder();
  HttpResponse r =
      jsonAnswer(folder ? encodeListing(listReports(*folder)) : encodeListing(ReportListing{}));
  r.set("Cache-Control", "no-store");
  return r;
}

HttpResponse Routes::handleSavedReport(const std::string& id) {
  auto folder = app_.reportFolder();
  if (!folder) return errorAnswer(404, kNoSuchReport);
  auto saved = readSavedReport(*folder, id);
  if (!saved) return errorAnswer(404, saved.error().message);
  if (!*saved) return errorAnswer(404, kNoSuchReport);
  HttpResponse r = jsonAnswer(std::move((*saved)->text));
  r.set("Cache-Control", "no-store");
  return r;
}

HttpResponse Routes::handleCompare(const std::string& before, const std::string& after) {
  auto folder = app_.reportFolder();
  if (!folder) return errorAnswer(404, kNoSuchReport);
  auto a = readSavedReport(*folder, before);
  auto b = readSavedReport(*folder, after);
  for (const auto* one : {&a, &b}) {
    if (!*one) return errorAnswer(404, one->error().message);
    if (!**one) return errorAnswer(404, kNoSuchReport);
  }
  HttpResponse r = jsonAnswer(encodeComparison(compareReports((*a)->report, (*b)->report)));
  r.set("Cache-Control", "no-store");
  return r;
}

HttpResponse Routes::handleReportDelete(const std::string& id) {
  auto folder = app_.reportFolder();
  if (!folder) return errorAnswer(404, kNoSuchReport);
  auto removed = removeSavedReport(*folder, id);
  if (!removed) return errorAnswer(500, removed.error().message);
  if (!removed->found) return errorAnswer(404, kNoSuchReport);
  if (!removed->upload) return jsonAnswer(R"({"deleted":true})");

  // The report is gone from this machine whatever the site answers; its receipt stays until
  // the site has removed the upload, so that the removal can be asked for again.
  const App::RemovableUpload upload{*removed->upload, removed->receiptFile};
  auto siteRemoved = removeUploadedReport(app_.site(), upload.receipt.id,
                                          upload.receipt.deleteToken, settings_.uploadLimit);
  if (siteRemoved) {
    app_.uploadRemoved(upload);
    return jsonAnswer(R"({"deleted":true,"siteRemoved":true})");
  }
  nlohmann::ordered_json answer = {
      {"deleted", true}, {"siteRemoved", false}, {"siteError", siteRemoved.error().message}};
  return jsonAnswer(answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace tarvo
