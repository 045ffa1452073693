/*
 * Supplies the texts the stages show on a Linux machine: metric labels, progress texts, notes and
 * findings with their fixes. linuxWords builds one PlatformWords from fixed literals and returns
 * it by value, so it reads nothing from the machine and keeps no state between calls. The stages
 * get these words through the probe set, next to the functions whose readings they describe.
 */
#include "probes/platform_words.h"

namespace tarvo {

PlatformWords linuxWords() {
  // Every text starts empty, and one not assigned below stays so, as gpu.assessmentProgress does.
  PlatformWords w;
  w.stageDescriptions = {
      {"security", "Secure Boot, TPM, firewall, disk encryption, pending reboot and updates"},
      {"stability",
       "Machine-check, disk, kernel-panic and critical system events from the last seven days"},
  };
  w.inventory.failedFix = "Run the agent as root and retry.";
  w.cpu.slowdownFix =
      "Clean the cooler, confirm the laptop is on mains power, and check the CPU frequency "
      "governor and power profile.";
  w.cpu.lowSingleFix =
      "Set the power profile to balanced or performance and close background applications.";
  w.memory.verificationFix = "Run memtest86+ from the boot menu before trusting the machine.";
  w.storage.noDisks = "Not available (the kernel lists no physical disk)";
  // Linux has no native graphics assessment of its own; the set runs none.
  w.gpu.nativeScoreLabel = "Native score";
  w.gpu.assessmentFailed = "native graphics assessment unavailable";
  w.gpu.assessmentDone = "native graphics assessment completed";
  // The kernel's firmware frame-buffer drivers: the display works, nothing is accelerated.
  w.gpu.genericDriverMarks = {"simpledrm", "simple-framebuffer", "efifb", "vesafb"};
  // A Wording is filled by position: title, detail, fix. All three are strings, so swapped texts
  // still compile and would only show up in the wrong place.
  w.gpu.genericDriver = {
      "Generic display driver in use",
      "The display runs on the firmware's frame buffer without a graphics driver, so 3D "
      "acceleration and some display features are unavailable.",
      "Install the graphics driver for this GPU (its kernel module and firmware package)."};
  w.display.notMeasuredDetail =
      "The browser did not produce enough animation frames to measure refresh pacing. The "
      "display mode was still read from the kernel, so this is not a display failure.";
  w.security.progress = "Checking Secure Boot, TPM, firewall and disk encryption";
  w.security.antivirusLabel = "Antivirus";
  w.security.encryptionLabel = "Disk encryption";
  w.security.realTimeOff = {
      "Real-time protection is off", "The antivirus's real-time protection is disabled.",
      "Turn real-time protection back on, or confirm another antivirus is active."};
  w.security.firewallOff = {
      "No firewall filters incoming traffic",
      "Neither nftables nor iptables holds a rule or a dropping policy for incoming packets.",
      "Enable a firewall with a default-deny input policy (nftables, ufw or firewalld)."};
  w.security.rebootPending = {"A reboot is pending",
                              "Updated packages are waiting for a restart to take effect.",
                              "Restart when convenient so the changes take effect."};
  w.stability.machineCheckLabel = "Machine-check errors";
  // Follows the count in the summary, as in "2 machine-check error(s)"; the "(s)" lets one text
  // serve every count.
  w.stability.machineCheckSummary = "machine-check error(s)";
  w.stability.crashLabel = "Kernel panics";
  // The detail starts in lower case because the count and a blank go before it: a count of 3 reads
  // "3 machine-check event(s) were recorded."
  w.stability.machineChecks = {
      "Hardware errors in the system log", "machine-check event(s) were recorded.",
      "Update firmware and microcode; if the errors continue, test RAM and the CPU cooling."};
  w.stability.crashes = {
      "Kernel panics found", "kernel panic or oops event(s) were recorded.",
      "Read the kernel messages around them (journalctl -k) and update the failing driver."};
  // The 45 s is literal text, not taken from a constant, so a change of the journal's time limit
  // has to be repeated here.
  w.stability.incomplete = {
      "The event count is incomplete",
      "The system journal could not be read within 45 s; the counts cover the entries read "
      "until then.",
      "Run the scan again; if the journal stays this slow, check its size (journalctl "
      "--disk-usage) and remove old entries (journalctl --vacuum-time=4weeks)."};
  return w;
}

}  // namespace tarvo
