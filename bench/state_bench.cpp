// Cost of one State change at the caps: serialising the whole State (400 log entries, 240
// samples, eleven stages with metrics and findings, the embedded report) and offering the
// bytes to 100 event-stream queues.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/app.h"
#include "engine/catalogue.h"
#include "engine/json_writer.h"

namespace tarvo {
namespace {

// Runs a real scan with canned stage functions, so stages, samples and report pass through App's
// own code. Eleven stages adding 30 samples each make 330, and the trim keeps the newest 240.
std::unique_ptr<App> appAtCaps() {
  AppConfig config;
  config.site = "https://tarvopc.example";
  config.reportDir = std::filesystem::temp_directory_path() / "tarvo-state-bench";
  for (const auto& s : stageDefs()) {
    config.stages.push_back(
        {s.key, [](App& app, std::stop_token) -> Result<StageResult> {
           for (int i = 0; i < 30; ++i)
             app.addSample({.t = app.secondsSinceStart(),
                            .cpu = 97.25,
                            .temp = 71.5,
                            .disk = 1834.125,
                            .net = 942.5,
                            .label = "cpu"});
           std::vector<Metric> metrics;
           for (int i = 0; i < 7; ++i)
             metrics.push_back(metricUnit("Metric " + std::to_string(i), "1234.5", "Mops/s"));
           std::vector<Finding> findings{
               finding("warn", "Temperature high", "Peak 96 \u00B0C under load · retention 81 %",
                       "Clean the cooler & renew thermal paste"),
               finding("info", "Note", "<detail> with & escapes", "")};
           return StageResult{"done", 87, "Summary · 1234 Mops/s", metrics, findings};
         }});
  }
  auto app = std::make_unique<App>(std::move(config));
  (void)app->startWithTests({});
  // Waits up to 30 seconds for the scan thread to end, so that it is not changing the State while
  // a benchmark times it.
  app->waitForScan(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  // As many lines as the log may hold, so they push out whatever the scan logged. With no
  // subscriber yet, each call costs only a serialisation.
  for (int i = 0; i < 400; ++i)
    app->log("run", "Sequential read 512 MB at 1834.1 MB/s · step " + std::to_string(i));
  return app;
}

void BM_SerialiseStateAtCaps(benchmark::State& st) {
  auto app = appAtCaps();
  size_t bytes = 0;
  for (auto _ : st) {
    std::string json = app->snapshotJSON();
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  // Nothing changes the State during the loop, so the last size stands for all iterations. A
  // failed encoding gives an empty string and would show here as 0.
  st.counters["state_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerialiseStateAtCaps)->Unit(benchmark::kMicrosecond);

void BM_BroadcastTo100Subscribers(benchmark::State& st) {
  auto app = appAtCaps();
  // Declared after app and so destroyed before it: each handle's destructor calls back into App to
  // unregister its queue.
  std::vector<StateSubscription> queues;
  for (int i = 0; i < 100; ++i) queues.push_back(app->subscribe());
  int64_t pct = 0;
  // The remainder runs from 0 to 98, inside the range progress() accepts, so its clamp never
  // alters the value.
  for (auto _ : st) {
    // A progress call without text changes the State and broadcasts it, nothing more.
    app->progress("cpu", pct++ % 99, "");
  }
  st.counters["subscribers"] = static_cast<double>(app->subscriberCount());
}
BENCHMARK(BM_BroadcastTo100Subscribers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvo
