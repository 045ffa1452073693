// The agent's entry point: reads the options, builds the App, serves the page and the API on
// the loopback address until a stop notification or a failed listener, then winds everything
// down within 5 s. A command word after the options (scan, history, version) runs that command
// instead.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "agent/commands.h"
#include "base/stop_latch.h"
#include "engine/app.h"
#include "engine/catalogue.h"
#include "engine/options.h"
#include "platform/browser_open.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system_info.h"
#include "probes/probe_set.h"
#include "stages/table.h"
#include "web/embedded.h"
#include "web/server.h"
#include "web/url_text.h"

namespace {

using namespace tarvo;

// Shutting down (the server's open requests and the running scan together) gets this long.
constexpr auto kShutdownLimit = std::chrono::seconds(5);

AppConfig appConfig(const Options& options, const ProbeSet& probes) {
  AppConfig config;
  config.site = options.site;
  config.memoryMB = options.memoryMB;
  config.diskMB = options.diskMB;
  config.tests = splitTests(options.tests);
  config.stages = stageTable(probes);
  config.descriptions = probes.words.stageDescriptions;
  config.adminCheck = probes.isAdmin;
  return config;
}

void printBanner(const Options& options, App& app, const ProbeSet& probes) {
  std::printf("\n  Tarvo Deep Scan %s\n", platformName().c_str());
  std::printf("  UI:    http://%s/\n", options.addr.c_str());
  std::printf("  Admin: %s\n", app.adminCheck() ? "true" : "false");
  if (!app.adminCheck()) {
    if (probes.name == "linux")
      std::printf("  Note: run as root for SMART, memory-module and full journal detail.\n");
    else
      std::printf(
          "  Note: run as administrator for SMART, temperature and full event-log detail.\n");
  }
  std::printf("  Close this window or press Ctrl+C to stop.\n\n");
  std::fflush(stdout);
}

// Cancels a running scan and shuts the server down within the limit; true when both ended. The
// scan is given the same budget as the open requests, so a stage can remove what it created
// (the storage stage's temporary file) before the process ends.
bool windDown(App& app, HttpServer& server) {
  auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
  app.shutdown();
  // A probe query or tool still running would hold the scan to its own time limit (up to 70 s
  // for Windows' Direct3D assessment) and could outlive the agent: it is cut now, and its stage
  // sees a failed query.
  stopRunningChildren();
  bool served = server.shutdown(deadline);
  // A stage may start its next query before it notices the cancellation; that one is cut too.
  bool scanEnded = false;
  for (;;) {
    auto step =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    scanEnded = app.waitForScan(step);
    if (scanEnded || step == deadline) break;
    stopRunningChildren();
  }
  return served && scanEnded;
}

}  // namespace

int main(int argc, char** argv) {
  // Stop notifications are taken over before any other thread exists. The latch is never
  // freed: the notification thread may still use it while the process ends.
  auto* latch = new StopLatch;
  installStopSignals([latch] { latch->stop(std::nullopt); });

  std::vector<std::string> args = commandLineArgs(argc, argv);
  std::string program = args.empty() ? "tarvo-deep-scan" : args.front();
  if (!args.empty()) args.erase(args.begin());
  // The API has no login: it is served on loopback only, whatever the address given.
  OptionsOutcome parsed =
      parseOptions(args, program, std::string(buildSite()),
                   [](const std::string& addr) { return loopbackAddress(addr); });
  if (!parsed.options) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitStatus;
  }
  const Options& options = *parsed.options;
  // The machine is read through its own system's probes unless TARVO_PROBES names a set.
  auto probes = probeSetNamed(environmentVariable("TARVO_PROBES").value_or(""));
  if (!probes) {
    std::fprintf(stderr, "%s\n", probes.error().message.c_str());
    return 2;
  }
  // A word after the agent's options names a command, run instead of serving the page.
  if (!parsed.rest.empty()) {
    std::vector<std::string> commandArgs(parsed.rest.begin() + 1, parsed.rest.end());
    return runCommand(parsed.rest.front(),
                      {program, options, std::move(commandArgs), *probes, *latch});
  }
  auto app = std::make_unique<App>(appConfig(options, *probes));

  const std::string url = "http://" + options.addr + "/";
  RouteSettings settings{urlOrigin(buildSite()), addressHost(options.addr),
                         std::string(embeddedPage())};
  auto server = HttpServer::listen(options.addr, *app, std::move(settings));
  if (!server) {
    // Most often another agent holds the address; send the user to it.
    std::fprintf(stderr, "Tarvo Deep Scan is already running at http://%s/\n",
                 options.addr.c_str());
    if (!options.noOpen) openBrowser(url);
    return 0;
  }
  (*server)->start([latch](const Error& e) { latch->stop(e); });
  printBanner(options, *app, *probes);
  if (!options.noOpen) openBrowser(url);

  std::optional<Error> failure = latch->wait();
  if (failure)
    std::fprintf(stderr, "%s %s\n", consoleDateTime(std::chrono::system_clock::now()).c_str(),
                 failure->message.c_str());
  const bool ended = windDown(*app, **server);
  stopSignalsDone();
  int status = failure ? 1 : 0;
  if (!ended) {
    // Work still running past the limit ends with the process; tearing it down would wait.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  server->reset();
  app.reset();
  return status;
}
