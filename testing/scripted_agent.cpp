// The agent with scripted stage functions, for the browser tests of the scan page. It serves
// the real embedded page and the real HTTP API; only the stages are replaced, so a test can
// choose what the page is fed. Usage:
//   tarvo-scripted-agent --addr 127.0.0.1:PORT --scenario NAME [--site URL] [--reports DIR]
// Scenarios:
//   tour   every kind of stage card: metrics, samples, progress outside 0..100, a long log, an
//          agent text with markup, a failing stage, and the graphics, display and audio stages
//          waiting for the page's results as the real stages do
//   quick  every stage finishes at once
//   hold   the processor stage runs until the scan is cancelled
// The agent runs until SIGINT or SIGTERM (Ctrl+C), then shuts down like the real one.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_format.h"
#include "engine/app.h"
#include "engine/catalogue.h"
#include "platform/signals.h"
#include "web/embedded.h"
#include "web/server.h"
#include "web/url_text.h"

namespace {

using namespace tarvo;
using namespace std::chrono_literals;

// Sleeps for the span or until the scan is cancelled; false when cancelled.
bool pause(std::stop_token token, std::chrono::milliseconds span) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, token, span, [] { return false; }) && !token.stop_requested();
}

StageResult done(int64_t score, std::string summary, std::vector<Metric> metrics = {},
                 std::vector<Finding> findings = {}) {
  return StageResult{"done", score, std::move(summary), std::move(metrics), std::move(findings)};
}

// Every stage of the "quick" scenario.
[[nodiscard]] Result<StageResult> quickStage(App&, std::stop_token) {
  return done(80, "Quick result");
}

[[nodiscard]] Result<StageResult> tourStage(const std::string& key, App& app,
                                            std::stop_token token) {
  if (key == "inventory") {
    app.setSystem(Json{{"hostname", "TEST-PC"}, {"os", "Windows 11 Pro"}});
    app.progress(key, 50, "Reading the inventory");
    return done(90, "Inventory read",
                {metricUnit("Memory", "32", "GB"), metric("Board", "Example board")});
  }
  if (key == "cpu") {
    for (int i = 1; i <= 400; ++i) app.log("run", format("Processor step %d of 400", i));
    const double cpu[] = {40, 250, 90};
    for (int i = 0; i < 3; ++i)
      app.addSample({.t = app.secondsSinceStart(),
                     .cpu = cpu[i],
                     .temp = 55.0 + i,
                     .disk = 20.0 * i,
                     .net = 5,
                     .label = "cpu"});
    // Long enough for a page that lags behind the 400 log events to show this state.
    app.progress(key, 140, "Sustained load");
    if (!pause(token, 5s)) return done(0, "cancelled");
    std::vector<Metric> metrics;
    for (int i = 1; i <= 7; ++i)
      metrics.push_back(i % 2 ? metricUnit(format("Metric %d", i), format("%d", i * 10), "ms")
                              : metric(format("Metric %d", i), format("%d", i * 10)));
    return StageResult{"warn", 61, "<img src=x onerror=alert(1)>", metrics,
                       std::vector<Finding>{finding("warn", "Clock drops under load",
                                                    "<b>bold</b> & more", "Check the cooler")}};
  }
  if (key == "memory") {
    app.progress(key, -5, "Allocating the buffer");
    if (!pause(token, 4s)) return done(0, "cancelled");
    return done(85, "Memory verified");
  }
  if (key == "storage") return StageResult{"skipped", 0, "No writable temporary folder", {}, {}};
  if (key == "gpu") {
    app.progress(key, 10, "Waiting for the browser's shader load");
    if (!app.waitFor(token, 30s, [&app] { return app.hasGPU(); }))
      return StageResult{"skipped", 0, "No browser result", {}, {}};
    BrowserGPU gpu = *app.gpuValue();
    return done(70, format("%.2f fps · %s", gpu.fps, gpu.confidence.c_str()),
                {metric("Renderer", gpu.renderer),
                 metric("Frames", format("%lld", (long long)gpu.frames))});
  }
  if (key == "network") return fail("the network probe is not available in this test agent");
  if (key == "display") {
    app.progress(key, 10, "Timing frames in the browser");
    if (!app.waitFor(token, 15s, [&app] { return app.hasDisplay(); }))
      return StageResult{"skipped", 0, "No browser result", {}, {}};
    BrowserDisplay display = *app.displayValue();
    return done(95, format("%.0f Hz measured", display.refreshHz));
  }
  if (key == "audio") {
    app.progress(key, 10, "Waiting for the tone check");
    if (!app.waitFor(token, 25s, [&app] { return app.hasAudio(); }))
      return StageResult{"skipped", 0, "No answer", {}, {}};
    // A user may change their mind: the newest answer of the next moment counts.
    if (!pause(token, 1500ms)) return done(0, "cancelled");
    return done(100, "Heard: " + app.audioValue()->heard);
  }
  if (key == "power")
    return done(60, "On battery", {},
                {finding("critical", "Battery worn", "Full charge is 40 % of design", "")});
  if (key == "security")
    return done(75, "Mostly protected", {},
                {finding("info", "Secure Boot on", "Firmware checks boot loaders", "")});
  return done(100, "No critical events");
}

[[nodiscard]] Result<StageResult> holdStage(const std::string& key, App& app,
                                            std::stop_token token) {
  if (key != "cpu") return done(80, "Quick result");
  app.progress(key, 30, "Holding until stopped");
  while (pause(token, 200ms)) {
  }
  return done(0, "Stopped");
}

std::optional<StageTable> tableFor(std::string_view scenario) {
  StageTable table;
  for (const Stage& s : stageDefs()) {
    std::string key = s.key;
    StageFunction fn;
    if (scenario == "tour")
      fn = [key](App& app, std::stop_token t) { return tourStage(key, app, t); };
    else if (scenario == "quick")
      fn = quickStage;
    else if (scenario == "hold")
      fn = [key](App& app, std::stop_token t) { return holdStage(key, app, t); };
    else
      return std::nullopt;
    table.push_back({key, fn});
  }
  return table;
}

class StopLatch {
 public:
  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return stopped_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  auto* latch = new StopLatch;  // used by the signal thread until the process ends
  installStopSignals([latch] { latch->stop(); });

  std::string addr = "127.0.0.1:12399";
  std::string scenario = "quick";
  std::string site(buildSite());
  std::filesystem::path reports =
      std::filesystem::temp_directory_path() / "tarvo-scripted-agent-reports";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view name = argv[i];
    if (name == "--addr")
      addr = argv[i + 1];
    else if (name == "--scenario")
      scenario = argv[i + 1];
    else if (name == "--site")
      site = argv[i + 1];
    else if (name == "--reports")
      reports = argv[i + 1];
  }
  auto table = tableFor(scenario);
  if (!table) {
    std::fprintf(stderr, "unknown scenario: %s\n", scenario.c_str());
    return 2;
  }

  AppConfig config;
  config.site = site;
  config.stages = std::move(*table);
  config.reportDir = reports;
  auto app = std::make_unique<App>(std::move(config));

  RouteSettings settings{urlOrigin(buildSite()), addressHost(addr), std::string(embeddedPage())};
  auto server = HttpServer::listen(addr, *app, std::move(settings));
  if (!server) {
    std::fprintf(stderr, "cannot listen on %s: %s\n", addr.c_str(), server.error().message.c_str());
    return 1;
  }
  (*server)->start([latch](const Error& e) {
    std::fprintf(stderr, "server failed: %s\n", e.message.c_str());
    latch->stop();
  });
  std::printf("scripted agent (%s) on http://%s/\n", scenario.c_str(), addr.c_str());
  std::fflush(stdout);

  latch->wait();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  app->stop();
  bool served = (*server)->shutdown(deadline);
  bool scanEnded = app->waitForScan(deadline);
  stopSignalsDone();
  if (!served || !scanEnded) {
    std::fflush(stdout);
    std::_Exit(0);
  }
  server->reset();
  app.reset();
  return 0;
}
