#include "stages/security.h"

#include <algorithm>
#include <cctype>

#include "base/text_format.h"
#include "engine/scoring.h"

namespace tarvo {
namespace {}  // namespace

StageResult securityResult(const SecurityInfo& info) {
  std::vector<Metric> metrics{
      metric("Secure Boot", info.secureBoot),
      metric("TPM", info.tpm),
      metric("Defender", info.defender),
      metric("Firewall", info.firewall),
      metric("BitLocker", info.bitLocker),
      metric("Pending reboot", boolText(info.pendingReboot)),
      metric("Latest update", info.latestUpdate),
      metric("OS build", info.osBuild),
  };

  std::vector<Finding> findings;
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

  const std::string defender = asciiLower(info.defender);
  if (defender.contains("real-time=true")) {
    s += 10;
  } else if (defender.contains("real-time=false")) {
    s -= 10;
    findings.push_back(
        finding("warn", "Real-time protection is off",
                "Microsoft Defender real-time protection is disabled.",
                "Turn real-time protection back on, or confirm another antivirus is active."));
  }

  // One disabled profile outweighs any number of enabled ones.
  const std::string firewall = asciiLower(info.firewall);
  if (firewall.contains("false")) {
    s -= 10;
    findings.push_back(finding("warn", "A firewall profile is off",
                               "At least one Windows firewall profile is disabled.",
                               "Enable the firewall for Domain, Private and Public profiles."));
  } else if (firewall.contains("true")) {
    s += 10;
  }

  // Protection status "On", or its numeric form 1.
  const std::string bitLocker = asciiLower(info.bitLocker);
  if (bitLocker.contains("on") || bitLocker.contains("1")) s += 5;

  if (info.pendingReboot) {
    s -= 5;
    findings.push_back(finding("info", "A reboot is pending",
                               "Windows has updates or servicing work waiting for a restart.",
                               "Restart when convenient so the changes take effect."));
  }

  return StageResult{"done", clamp(s, 0, 100),
                     format("Secure Boot %s · TPM %s · firewall %s", info.secureBoot.c_str(),
                            info.tpm.c_str(), info.firewall.c_str()),
                     std::move(metrics), std::move(findings)};
}

Result<StageResult> stageSecurity(App& app, std::stop_token, const SecurityStageOptions& options) {
  app.progress("security", 10, "Checking Secure Boot, TPM, Defender, firewall and encryption");
  return securityResult(options.security());
}

}  // namespace tarvo
