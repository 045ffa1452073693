#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/app.h"
#include "probes/probe_set.h"

namespace tarvo {

// One finished download: the body's length in bytes (counted, not kept) and the seconds from
// just before the request was sent to the body's end.
struct Download {
  uint64_t bytes = 0;
  double seconds = 0;
};

// GETs `url` through the agent's HTTP client within 60 s; a stop request aborts it. Only
// status 200 counts: any other gives the error "HTTP <status>".
[[nodiscard]] Result<Download> downloadTest(std::stop_token token, const std::string& url);

// POSTs `size` fresh bytes from the cryptographic random source to `url` as
// "application/octet-stream" within 60 s, reads the answer to its end and drops it; a stop
// request aborts it. The seconds from just before the request was sent, for any status from
// 200 to 299; another status gives the error "HTTP <status>".
[[nodiscard]] Result<double> uploadTest(std::stop_token token, const std::string& url, size_t size);

// A "host:port" text split into its parts ("[v6]:port" gives the bare v6 address); none when it
// is not of that form or the port is not 1..65535.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};
std::optional<HostPort> splitHostPort(const std::string& text);

// The latency of the successful connections: each cut to whole milliseconds, then averaged;
// 0 when none succeeded.
double latencyMs(std::span<const std::chrono::nanoseconds> connects);

// What the network stage measured. Rates in Mbps (0: the transfer failed), latency in ms (none:
// no connection succeeded; a loopback connect can take 0 whole ms), the lookup's outcome as
// "ok" or the resolver's error text.
struct NetworkFigures {
  double download = 0;
  double upload = 0;
  std::optional<double> latency;
  std::string dns;
  std::vector<NetAdapter> adapters;
};

// Score, metrics, findings and summary of the network stage (status "done"); `probeHost` is
// the latency probe's host as the latency finding names it.
StageResult networkResult(const NetworkFigures& figures, const std::string& probeHost);

// Where the network stage measures. The addresses are empty unless set, so a test that forgets
// one reaches nothing: an empty probe makes every connect fail, an empty host fails the lookup.
struct NetworkStageOptions {
  std::function<std::vector<NetAdapter>()> adapters;
  std::string latencyProbe;   // "host:port"
  std::string companionHost;  // resolved to check DNS; named in a progress text
};

// The addresses this build was configured with, each overridden by a non-empty environment
// variable: TARVO_LATENCY_PROBE ("host:port") and TARVO_COMPANION_HOST.
NetworkStageOptions networkStageDefaults();

// The "network" stage function: adapters, five timed connects to the latency probe (3 s each,
// not cancellable), a 10 MB download from and a 5 MiB upload to the site's speed endpoint
// (cancellable; a cancelled transfer counts as failed), then the companion host's lookup.
// Never returns an error; a site from which no request can be built fails both transfers.
[[nodiscard]] Result<StageResult> stageNetwork(App& app, std::stop_token token,
                                               const NetworkStageOptions& options);

}  // namespace tarvo
