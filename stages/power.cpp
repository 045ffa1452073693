#include "stages/power.h"

#include <optional>

#include "base/text_format.h"
#include "engine/readings.h"
#include "engine/scoring.h"

namespace tarvo {
namespace {

// A battery at 90 % of its design capacity earns full marks.
constexpr double kHealthReference = 90;
// Below this share of the design capacity the battery is worth a finding.
constexpr double kWornHealth = 70;
// The start without a usable battery health reading (desktops included).
constexpr int64_t kDefaultStart = 70;
// Peak temperatures under the processor stage's sustained load.
constexpr double kWarmTemp = 80;
constexpr double kHotTemp = 90;
// Keeping 95 % of the first interval's throughput to the end earns full marks.
constexpr double kRetentionReference = 0.95;

}  // namespace

StageResult powerResult(const PowerInfo& p, double currentTempC, double cpuRetention,
                        double cpuMaxTemp) {
  std::vector<Metric> metrics{
      metric("Battery", boolText(p.batteryPresent)),
      metric("AC", boolText(p.acOnline)),
      // Without a battery there is no charge; with one, 0 % is a true (flat) reading.
      readingMetric("Charge", p.batteryPresent ? std::optional(p.chargePercent) : std::nullopt,
                    "%.0f", "%"),
      readingMetric("Temperature", reported(currentTempC), "%.1f", "°C"),
      // 0 until the processor stage has measured it once.
      readingMetric("CPU retention", reported(100 * cpuRetention), "%.0f%%"),
  };

  // A measured health of 0 (a battery that no longer holds a charge) is a health like any
  // other: it scores 0 and is worth the finding. Only an absent one falls back to the default.
  std::optional<double> health = p.batteryPresent ? p.healthPercent : std::nullopt;
  std::optional<std::string> healthText;  // for the summary; absent with the health
  int64_t s = kDefaultStart;
  if (p.batteryPresent) {
    if (p.designWh.value_or(0) > 0) {
      metrics.push_back(metricUnit("Design capacity", format("%.1f", *p.designWh), "Wh"));
      metrics.push_back(readingMetric("Full charge", p.fullWh, "%.1f", "Wh"));
    }
    if (health) {
      metrics.push_back(metric("Battery health", format("%.0f%%", *health)));
      healthText = format("health %.0f%%", *health);
      s = percentOf(*health, kHealthReference);
    }
  }
  if (cpuMaxTemp > 0) {
    int64_t term = cpuMaxTemp >= kHotTemp ? 40 : cpuMaxTemp >= kWarmTemp ? 70 : 100;
    s = (s + term) / 2;
  }
  if (cpuRetention > 0) s = (percentOf(cpuRetention, kRetentionReference) + 2 * s) / 3;

  std::vector<Finding> findings;
  if (health && *health < kWornHealth)
    findings.push_back(finding("warn", "Battery capacity has dropped",
                               format("Full charge is %.0f%% of design capacity.", *health),
                               "Replace the battery if runtime is no longer enough."));
  if (cpuMaxTemp >= kHotTemp)
    findings.push_back(finding("warn", "Thermal headroom is low",
                               format("A sensor reached %.0f°C under load.", cpuMaxTemp),
                               "Clean the cooler and improve airflow."));

  auto part = [](double value, const char* fmt) -> std::optional<std::string> {
    return reported(value) ? std::optional(format(fmt, value)) : std::nullopt;
  };
  std::string summary;
  if (!p.batteryPresent)
    summary = currentTempC <= 0 ? "No battery (desktop)"
                                : joinPresent({"Desktop power", part(currentTempC, "%.0f°C"),
                                               part(100 * cpuRetention, "retention %.0f%%")});
  else
    summary = joinPresent(
        {format("Battery %.0f%%", p.chargePercent), healthText, part(currentTempC, "%.0f°C")});

  return StageResult{"done", clamp(s, 0, 100), std::move(summary), std::move(metrics),
                     std::move(findings)};
}

Result<StageResult> stagePower(App& app, std::stop_token, const PowerStageOptions& options) {
  app.progress("power", 10, "Reading battery, AC state and thermal sensors");
  PowerInfo power = options.power();
  double currentTempC = options.sensors().tempC;
  App::CpuResults cpu = app.cpuResults();
  return powerResult(power, currentTempC, cpu.retention, cpu.maxTemp);
}

}  // namespace tarvo
