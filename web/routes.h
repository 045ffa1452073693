#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/app.h"
#include "web/http_message.h"
#include "web/report_upload.h"

namespace tarvo {

struct RouteSettings {
  // The one remote origin the CORS rule admits: scheme and host of the build's companion site.
  std::string companionOrigin;
  // The host part of the address the agent binds; Host headers naming it are accepted.
  std::string addrHost;
  // The page served at "/".
  std::string page;
  // The whole upload exchange with the companion site, and the one that removes the upload,
  // must each finish within this.
  std::chrono::milliseconds uploadLimit = std::chrono::seconds(30);
};

// The agent's HTTP interface: the route table behind the Host checks, the CORS wrapper and the
// cross-site POST check, and beside it the saved-report routes, which only the agent's own page
// may use. Everything lives on App except a copy of the State as last broadcast, kept
// for /api/state.
class Routes {
 public:
  Routes(App& app, RouteSettings settings);
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // Answers one request. An event-stream answer carries only its status and headers; the
  // server then streams the State. Safe to call from several threads at once.
  HttpResponse handle(const HttpRequest& request);

  // Whether answering may block for a while (the scan start runs the administrator check,
  // the upload waits for the companion site), so the server runs it off its I/O threads.
  static bool mayBlock(const HttpRequest& request);
  // Whether answering waits on another host (the upload); such answers have a pool of their
  // own so a start never queues behind them.
  static bool waitsOnRemote(const HttpRequest& request);

  // Whether the CORS rule admits an Origin header value.
  bool originAllowed(const std::string& origin) const;

 private:
  // What answering a request may wait on.
  enum class Blocking { never, onThisMachine, onRemoteHost };
  // One path of the interface: who answers it, whether it takes only POST (other methods get
  // 405) and what answering a POST may wait on. Routing and the server's choice of thread both
  // read this one table.
  struct Route {
    std::string_view path;
    HttpResponse (Routes::*answer)(const HttpRequest&);
    bool postOnly;
    Blocking postWaitsOn;
  };
  static const Route kRoutes[];
  static const Route* routeFor(const std::string& target);
  static Blocking blocking(const HttpRequest& request);

  HttpResponse route(const HttpRequest& request);
  HttpResponse handleIndex(const HttpRequest& request);
  HttpResponse handleHealth(const HttpRequest& request);
  HttpResponse handleState(const HttpRequest& request);
  HttpResponse handleEvents(const HttpRequest& request);
  HttpResponse handleStart(const HttpRequest& request);
  HttpResponse handleCancel(const HttpRequest& request);
  HttpResponse handleReport(const HttpRequest& request);
  HttpResponse handleUpload(const HttpRequest& request);
  HttpResponse handleUploadDelete(const HttpRequest& request);
  HttpResponse handleGPU(const HttpRequest& request);
  HttpResponse handleDisplay(const HttpRequest& request);
  HttpResponse handleAudio(const HttpRequest& request);

  // The machine's saved reports, for the agent's own page only: "/api/reports" and the paths
  // below it. They carry no CORS headers, and a request from any other page is refused.
  static bool isHistoryPath(const std::string& path);
  HttpResponse answerHistory(const HttpRequest& request, const std::string& path);
  HttpResponse handleReportList();
  HttpResponse handleSavedReport(const std::string& id);
  HttpResponse handleCompare(const std::string& before, const std::string& after);
  HttpResponse handleReportDelete(const std::string& id);

  // The State as last serialised. Every change to the State ends with a broadcast, so the
  // newest broadcast snapshot is exactly what serialising afresh would give; keeping it saves
  // the /api/state answer a serialisation under App's lock per request.
  std::string stateJSON();

  App& app_;
  const RouteSettings settings_;
  const StateSubscription stateFeed_;  // one subscription of our own
  std::mutex stateMu_;
  Snapshot latestState_;  // guarded by stateMu_
};

}  // namespace tarvo
