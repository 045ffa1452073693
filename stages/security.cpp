/*
 * Turns one reading of a machine's security settings into a stage result: a score, the readings as
 * metrics, and findings for the problems worth reporting. stageSecurity logs its progress, runs
 * the query it was handed and passes the reading to securityResult, which works from its arguments
 * alone. Points start from the Secure Boot state, and the later checks add to them or take from
 * them.
 */
#include "stages/security.h"

#include <algorithm>
#include <cctype>

#include "base/text_format.h"
#include "engine/readings.h"
#include "engine/scoring.h"

namespace tarvo {
StageResult securityResult(const SecurityInfo& info, const SecurityWords& words) {
  std::vector<Metric> metrics{
      textMetric("Secure Boot", info.secureBoot),
      textMetric("TPM", info.tpm),
      textMetric(words.antivirusLabel, info.defender),
      textMetric("Firewall", info.firewall),
      textMetric(words.encryptionLabel, info.bitLocker),
      metric("Pending reboot", boolText(info.pendingReboot)),
      textMetric("Latest update", info.latestUpdate),
      textMetric("OS build", info.osBuild),
  };
  std::vector<Finding> findings;
  auto add = [&](const char* severity, const Wording& w) {
    findings.push_back(finding(severity, w.title, w.detail, w.fix));
  };

  int64_t s = 50;  // Secure Boot unsupported or unreadable
  const std::string secureBoot = asciiLower(info.secureBoot);
  if (secureBoot == "on") {
    s = 60;
  } else if (secureBoot == "off") {
    s = 35;
    findings.push_back(finding("warn", "Secure Boot is off",
                               "Secure Boot is disabled, so boot-time tampering is easier.",
                               "Enable Secure Boot in the firmware if the OS supports it."));
  }

  // The query writes "Present, ready=<flag>" only for a TPM it found; the flag does not matter.
  if (info.tpm.starts_with("Present, ready=")) s += 10;

  // The text can carry other flags too, so the match includes this one's name. A text with neither
  // value, such as "Unknown", changes neither score nor findings.
  const std::string defender = asciiLower(info.defender);
  if (defender.contains("real-time=true")) {
    s += 10;
  } else if (defender.contains("real-time=false")) {
    s -= 10;
    add("warn", words.realTimeOff);
  }

  // One disabled profile outweighs any number of enabled ones.
  const std::string firewall = asciiLower(info.firewall);
  if (firewall.contains("false")) {
    s -= 10;
    add("warn", words.firewallOff);
  } else if (firewall.contains("true")) {
    s += 10;
  }

  // Protection status "On", or its numeric form 1.
  const std::string bitLocker = asciiLower(info.bitLocker);
  if (bitLocker.contains("on") || bitLocker.contains("1")) s += 5;

  if (info.pendingReboot) {
    s -= 5;
    add("info", words.rebootPending);
  }

  // The best reading gets 60 + 10 + 10 + 10 + 5 = 95. The summary quotes the readings with their
  // own capitals, as only copies were lower-cased.
  return StageResult{"done", clamp(s, 0, 100),
                     format("Secure Boot %s · TPM %s · firewall %s", info.secureBoot.c_str(),
                            info.tpm.c_str(), info.firewall.c_str()),
                     std::move(metrics), std::move(findings)};
}

// Progress goes out first because the query runs on this thread. options.security must hold a
// callable, or the call throws std::bad_function_call.
Result<StageResult> stageSecurity(App& app, std::stop_token, const SecurityStageOptions& options) {
  app.progress("security", 10, options.words.progress);
  return securityResult(options.security(), options.words);
}

}  // namespace tarvo
