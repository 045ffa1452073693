// The companion site's entry point: reads the options, opens the report store, serves the
// site until a stop notification or a failed listener, then shuts down within 5 s and closes the
// store.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/stop_latch.h"
#include "base/version.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/signals.h"
#include "site/pg_connection.h"
#include "site/proxy_trust.h"
#include "site/report_store_open.h"
#include "site/retention_sweep.h"
#include "site/site_clock.h"
#include "site/site_options.h"
#include "site/site_routes.h"
#include "site/sqlite_report_store.h"
#include "web/http_core.h"
#include "web/url_text.h"

namespace {

constexpr auto kShutdownLimit = std::chrono::seconds(5);

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s %s\n", tarvo::consoleDateTime(std::chrono::system_clock::now()).c_str(),
               message.c_str());
}

// "http://host:port/" for the address a listener bound, so "-addr 127.0.0.1:0" tells where
// it went.
std::string shownAddress(const std::string& addr, uint16_t port) {
  std::string host = tarvo::addressHost(addr);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvo;
  // Stop notifications are taken over before any other thread exists. The latch is never
  // freed: the notification thread may still use it while the process ends.
  auto* latch = new StopLatch;
  installStopSignals([latch] { latch->stop(std::nullopt); });

  std::vector<std::string> args = commandLineArgs(argc, argv);
  std::string program = args.empty() ? "tarvo-site" : args.front();
  if (!args.empty()) args.erase(args.begin());
  SiteOptions options;
  FlagSet::Outcome parsed = siteFlags(program, options).parse(args);
  if (!parsed.run) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitStatus;
  }
  if (options.version) {
    std::printf("tarvo-site %s\n", std::string(buildVersion()).c_str());
    return 0;
  }
  if (std::string problem = siteOptionsProblem(options); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 2;
  }
  if (!options.backup.empty()) {
    if (auto copied = backupStore(options.db, options.backup); !copied) {
      fatal(copied.error().message);
      return 1;
    }
    std::printf("tarvo-site: %s copied to %s\n", options.db.c_str(), options.backup.c_str());
    return 0;
  }

  if (!options.migrateTo.empty()) {
    auto moved = migrateToPostgres(options.db, options.migrateTo);
    if (!moved) {
      fatal(moved.error().message);
      return 1;
    }
    std::printf("tarvo-site: %llu reports copied to %s, %llu already there\n",
                static_cast<unsigned long long>(moved->copied),
                shownPostgresUri(options.migrateTo).c_str(),
                static_cast<unsigned long long>(moved->present));
    return 0;
  }

  auto store = openReportStore(options.db, static_cast<size_t>(options.dbConns));
  if (!store) {
    fatal(store.error().message);
    return 1;
  }
  auto speed = SpeedPayload::make();
  if (!speed) {
    fatal(speed.error().message);
    return 1;
  }
  auto proxies = parseTrustedProxies(options.trustProxy);  // checked while parsing the options
  SiteTime time = siteTime();
  auto routes = std::make_unique<SiteRoutes>(
      **store, std::move(*speed),
      SiteSettings{.uploadsPerHour = static_cast<size_t>(options.uploadsPerHour),
                   .maxStoreBytes = static_cast<uint64_t>(options.maxDbMb) << 20,
                   .proxies = ProxyTrust(proxies ? *proxies : std::vector<AddressBlock>{}),
                   .publicBase = publicBase(options.publicUrl),
                   .clock = time.now,
                   .accessLog = options.quiet ? nullptr : stdout});
  std::unique_ptr<RetentionSweep> sweep;
  if (options.keepDays > 0)
    sweep = std::make_unique<RetentionSweep>(
        **store, options.keepDays, time,
        [site = routes.get()](const std::string& id) { site->forgetPage(id); });

  // The site faces the internet and may hold many uploads arriving at once.
  auto server = HttpCore::listen(options.addr, *routes, {.unfinishedBudget = uint64_t{256} << 20});
  if (!server) {
    fatal(server.error().message);
    return 1;
  }
  std::unique_ptr<MetricsRoutes> metricsRoutes;
  std::unique_ptr<HttpCore> metricsServer;
  if (!options.metricsAddr.empty()) {
    metricsRoutes = std::make_unique<MetricsRoutes>(*routes);
    auto listening = HttpCore::listen(options.metricsAddr, *metricsRoutes, {});
    if (!listening) {
      fatal("metrics: " + listening.error().message);
      return 1;
    }
    metricsServer = std::move(*listening);
  }
  (*server)->start([latch](const Error& e) { latch->stop(e); });
  // A URI may carry a password: only its host part is shown.
  std::printf(
      "tarvo-site on %s with reports in %s\n",
      shownAddress(options.addr, (*server)->port()).c_str(),
      isPostgresUri(options.db) ? shownPostgresUri(options.db).c_str() : options.db.c_str());
  if (metricsServer) {
    metricsServer->start([latch](const Error& e) { latch->stop(e); });
    std::printf("tarvo-site metrics on %smetrics\n",
                shownAddress(options.metricsAddr, metricsServer->port()).c_str());
  }
  std::fflush(stdout);

  std::optional<Error> failure = latch->wait();
  if (failure) fatal(failure->message);
  const auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
  bool served = (*server)->shutdown(deadline);
  if (metricsServer) served = metricsServer->shutdown(deadline) && served;
  stopSignalsDone();
  int status = failure ? 1 : 0;
  if (!served) {
    // A request still running past the limit ends with the process; the store's last commit
    // is already on disk.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  metricsServer.reset();
  server->reset();
  sweep.reset();
  metricsRoutes.reset();
  routes.reset();
  store->reset();  // an SQLite store checkpoints its log into the file
  return status;
}
