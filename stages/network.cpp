/*
 * Measures the internet connection in a fixed sequence (adapters, connect latency, download,
 * upload, DNS lookup) and scores the figures. stageNetwork fills one NetworkFigures step by step;
 * a failed transfer or latency probe leaves its default, a failed lookup leaves its error text,
 * and the next step still runs. networkResult then works from its arguments alone and reads a rate
 * of 0 as a failed transfer.
 */
#include "stages/network.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/text_format.h"
#include "engine/readings.h"
#include "engine/scoring.h"
#include "platform/https_client.h"
#include "platform/net_probe.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kKey = "network";

// Each transfer's whole exchange, from connecting to the body's last byte.
constexpr auto kTransferLimit = 60s;
constexpr const char* kDownloadPath = "/api/speed?bytes=10000000";
constexpr const char* kUploadPath = "/api/speed";
constexpr size_t kUploadBytes = 5'242'880;  // 5 MiB
// Has to stay at 8 × kUploadBytes (5,242,880 × 8 = 41,943,040), because the upload rate is
// computed from this constant and not from the size sent.
constexpr double kUploadBits = 41'943'040;  // the upload payload in bits

constexpr int kLatencyAttempts = 5;
constexpr auto kConnectLimit = 3s;

// Full marks: 100 Mbps down, 20 Mbps up, 40 ms or less to the latency probe.
constexpr double kDownloadReference = 100;
constexpr double kUploadReference = 20;
constexpr double kLatencyReference = 40;
// The three shares add up to 100, so they can be read as points of the score.
constexpr int64_t kDownloadShare = 55;
constexpr int64_t kUploadShare = 30;
constexpr int64_t kLatencyShare = 15;
// Below this download rate (and above 0) the link is worth a finding; likewise above this latency.
constexpr double kLowDownload = 20;
constexpr double kHighLatency = 120;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Five connects to the probe, each timed on its own; none when none succeeded (a probe address
// that cannot be read fails them all).
std::optional<double> measureLatency(const std::optional<HostPort>& probe) {
  std::vector<std::chrono::nanoseconds> connects;
  if (!probe) return std::nullopt;
  for (int i = 0; i < kLatencyAttempts; ++i) {
    auto start = Clock::now();
    // Only successful connects are kept, so a timeout lowers the number of samples without
    // stretching the average. If all five run into the limit, the loop takes about 15 s.
    if (tcpConnect(probe->host, probe->port, kConnectLimit))
      connects.push_back(Clock::now() - start);
  }
  if (connects.empty()) return std::nullopt;
  return latencyMs(connects);
}

void addNetSample(App& app, double mbps) {
  app.addSample({.t = app.secondsSinceStart(), .net = mbps, .label = kKey});
}

std::string adapterLine(const NetAdapter& a) {
  std::string line =
      joinPresent({reportedText(a.name), reportedText(a.state), reportedText(a.speed)});
  return line.empty() ? std::string(kNotReported) : line;
}

std::string setting(const char* variable, const char* built) {
  auto value = environmentVariable(variable);
  return value && !value->empty() ? *value : std::string(built);
}

}  // namespace

Result<Download> downloadTest(std::stop_token token, const std::string& url) {
  HttpExchange request;
  request.url = url;
  request.limit = kTransferLimit;
  request.readToEnd = true;  // counted, not kept
  request.stop = std::move(token);
  auto start = Clock::now();
  auto answer = httpExchange(std::move(request));
  if (!answer) return fail(answer.error().message);
  // The status is tested before the body error, so a 404 whose body breaks off is reported as HTTP
  // 404.
  if (answer->status != 200) return fail(format("HTTP %d", answer->status));
  if (!answer->bodyError.empty()) return fail(answer->bodyError);
  return Download{answer->bodyBytes, secondsSince(start)};
}

Result<double> uploadTest(std::stop_token token, const std::string& url, size_t size) {
  HttpExchange request;
  request.method = "POST";
  request.url = url;
  request.contentType = "application/octet-stream";
  request.body.resize(size);
  // Filled before the clock starts, so generating the bytes is not timed. Random content hardly
  // compresses, so compression on the way cannot inflate the rate.
  auto filled = cryptoRandom(
      std::span(reinterpret_cast<unsigned char*>(request.body.data()), request.body.size()));
  if (!filled) return std::unexpected(filled.error());
  request.limit = kTransferLimit;
  request.readToEnd = true;  // to the end and dropped
  request.stop = std::move(token);
  auto start = Clock::now();
  // A failure while reading the answer's body does not matter: the status has arrived.
  auto answer = httpExchange(std::move(request));
  if (!answer) return fail(answer.error().message);
  if (answer->status < 200 || answer->status > 299) return fail(format("HTTP %d", answer->status));
  return secondsSince(start);
}

std::optional<HostPort> splitHostPort(const std::string& text) {
  std::string host, port;
  if (text.starts_with("[")) {
    size_t close = text.find(']');
    // In "[::1]:443" the bracket closes at index 4, the host is indexes 1 to 3 and the port starts
    // at 6. The comparison also fails for a text that ends at the bracket, so close + 2 is never
    // past the end.
    if (close == std::string::npos || text.compare(close + 1, 1, ":") != 0) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) return std::nullopt;  // a v6 address needs brackets
  }
  unsigned value = 0;
  // from_chars accepts no leading space or sign, and the test of end turns away trailing text such
  // as "80x". 65536 parses but fails the range test, which also keeps the cast to uint16_t
  // lossless.
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
      value < 1 || value > 65535)
    return std::nullopt;
  return HostPort{std::move(host), static_cast<uint16_t>(value)};
}

double latencyMs(std::span<const std::chrono::nanoseconds> connects) {
  if (connects.empty()) return 0;
  double sum = 0;
  // Integer division drops the fraction of each connect: 1.9 ms and 2.2 ms count as 1 and 2 and
  // average 1.5.
  for (auto elapsed : connects) sum += static_cast<double>(elapsed.count() / 1'000'000);
  return sum / static_cast<double>(connects.size());
}

StageResult networkResult(const NetworkFigures& f, const std::string& probeHost) {
  // Without a connection the latency counts as 0, whose reference of 1 ms earns the full share.
  const double latency = f.latency.value_or(0);
  // Each ratio is weighted by its share: 20 Mbps down, 10 Mbps up and 50 ms give 20 %, 50 % and 80
  // %, so 11 + 15 + 12 = 38. The latency ratio is inverted because lower is better, and its 1 ms
  // floor prevents a division by zero.
  int64_t score = percentOf(f.download, kDownloadReference) * kDownloadShare / 100 +
                  percentOf(f.upload, kUploadReference) * kUploadShare / 100 +
                  percentOf(kLatencyReference, std::max(latency, 1.0)) * kLatencyShare / 100;

  // A failed transfer measured nothing; it is not a rate of 0.
  const auto download = reported(f.download), upload = reported(f.upload);
  // Latency is passed as its optional, so a measured 0 ms can be told from a missing one; the
  // local latency above has lost that difference.
  std::vector<Metric> metrics{
      readingMetric("Download", download, "%.1f", "Mbps"),
      readingMetric("Upload", upload, "%.1f", "Mbps"),
      readingMetric("Latency", f.latency, "%.0f", "ms"),
      textMetric("DNS", f.dns),
  };
  for (const auto& a : f.adapters) metrics.push_back(metric("Adapter", adapterLine(a)));

  std::vector<Finding> findings;
  // The test for more than 0 keeps a failed download from being reported as a slow one.
  if (f.download > 0 && f.download < kLowDownload)
    findings.push_back(finding("warn", "Download throughput is low",
                               format("The 10 MB test averaged %.1f Mbps. Wi-Fi signal, the "
                                      "router or the ISP may be the limit.",
                                      f.download),
                               "Test on Ethernet or next to the router; check for background "
                               "downloads."));
  // A missing latency became 0 above, so it cannot raise this finding.
  if (latency > kHighLatency)
    findings.push_back(
        finding("warn", "Network latency is high",
                "TCP latency to " + probeHost + format(" averaged %.0f ms.", latency),
                "Check Wi-Fi signal and router load; prefer Ethernet for calls and gaming."));
  // Both transfers must have failed. Comparing exactly with 0 works because a failed transfer
  // leaves the field's initial value untouched.
  if (f.download == 0 && f.upload == 0)
    findings.push_back(finding("warn", "Internet throughput could not be measured",
                               "The speed endpoint did not respond. The local adapter was still "
                               "enumerated.",
                               "Check the internet connection and retry."));

  // Formats a value when there is one, so the summary names just what was measured; the fixed text
  // below takes over when all three are absent.
  auto part = [](std::optional<double> value, const char* fmt) -> std::optional<std::string> {
    return value ? std::optional(format(fmt, *value)) : std::nullopt;
  };
  std::string summary = joinPresent({part(download, "%.1f Mbps down"), part(upload, "%.1f Mbps up"),
                                     part(f.latency, "%.0f ms latency")});
  if (summary.empty()) summary = "Throughput and latency " + std::string(kNotReported);
  return StageResult{"done", clamp(score, 0, 100), std::move(summary), std::move(metrics),
                     std::move(findings)};
}

// adapters is not set here and has to be assigned before stageNetwork runs, since calling an empty
// std::function throws.
NetworkStageOptions networkStageDefaults() {
  NetworkStageOptions o;
  o.latencyProbe = setting("TARVO_LATENCY_PROBE", TARVO_DEFAULT_LATENCY_PROBE);
  o.companionHost = setting("TARVO_COMPANION_HOST", TARVO_DEFAULT_COMPANION_HOST);
  return o;
}

Result<StageResult> stageNetwork(App& app, std::stop_token token,
                                 const NetworkStageOptions& options) {
  NetworkFigures f;
  f.adapters = options.adapters();
  app.progress(kKey, 5,
               format("Found %d adapter(s); measuring gateway latency",
                      static_cast<int>(f.adapters.size())));
  auto probe = splitHostPort(options.latencyProbe);
  // Runs before the transfers, so none of this stage's own payload traffic is under way while the
  // connects are timed.
  f.latency = measureLatency(probe);

  // Both paths begin with a slash, so the site's trailing ones are dropped to avoid doubling it.
  const std::string base = withoutTrailingSlashes(app.site());
  app.progress(kKey, 20, "Downloading a real 10 MB payload from " + options.companionHost);
  if (auto d = downloadTest(token, base + kDownloadPath); d && d->seconds > 0) {
    // The rate comes from the bytes received, not the size asked for: 10,000,000 bytes in 4 s are
    // 80,000,000 bits, or 20 Mbps. The test of seconds guards this division.
    f.download = static_cast<double>(d->bytes) * 8 / d->seconds / 1e6;
    addNetSample(app, f.download);
  }

  app.progress(kKey, 58, "Uploading a 5 MB payload");
  if (auto seconds = uploadTest(token, base + kUploadPath, kUploadBytes); seconds && *seconds > 0) {
    f.upload = kUploadBits / *seconds / 1e6;
    addNetSample(app, f.upload);
  }

  app.progress(kKey, 90, "Checking DNS and adapter link state");
  auto lookup = resolveHost(options.companionHost);
  // The lookup's outcome appears as a metric only; it changes neither the score nor the findings.
  f.dns = lookup ? "ok" : lookup.error().message;

  return networkResult(f, probe ? probe->host : options.latencyProbe);
}

}  // namespace tarvo
