/*
 * Supplies the Windows wording for the stage descriptions, labels, progress lines and findings,
 * which powershellProbes() places in its ProbeSet. The function starts from a default
 * PlatformWords and overwrites only the members named here, so any other member keeps its default.
 * The texts are fixed literals: limits and time spans quoted in them don't follow the code that
 * applies them.
 */
#include "probes/platform_words.h"

namespace tarvo {

PlatformWords windowsWords() {
  PlatformWords w;
  // The seven days must agree with the week of events that the stability script covers.
  w.stageDescriptions = {
      {"security", "Secure Boot, TPM, Defender, firewall, encryption, pending reboot and updates"},
      {"stability", "WHEA, disk, bugcheck and critical system events from the last seven days"},
  };
  w.inventory.failedFix = "Run the agent as administrator and retry.";
  w.cpu.slowdownFix =
      "Clean the cooler, confirm the laptop is on mains power, and check the Windows power plan.";
  w.cpu.lowSingleFix =
      "Set the power plan to Balanced or High performance and close background applications.";
  w.memory.verificationFix =
      "Run Windows Memory Diagnostic or MemTest86 before trusting the machine.";
  w.storage.noDisks = "Not available (run as administrator / install smartmontools)";
  w.gpu.assessmentProgress = "Running the Windows Direct3D assessment";
  w.gpu.nativeScoreLabel = "Direct3D score";
  w.gpu.assessmentFailed = "winsat d3d unavailable or timed out";
  w.gpu.assessmentDone = "winsat d3d completed";
  // A lower-case fragment of "Microsoft Basic Display Adapter": a case-sensitive search finds it
  // only in a name that was lower-cased first.
  w.gpu.genericDriverMarks = {"microsoft basic"};
  w.gpu.genericDriver = {
      "Generic display driver in use",
      "Windows is using the Microsoft Basic Display Adapter, so 3D acceleration and some display "
      "features are unavailable.",
      "Install the graphics driver from the laptop or GPU manufacturer."};
  // Separates the browser's pacing measurement from the mode read from Windows, so a missing
  // measurement isn't taken for a faulty screen.
  w.display.notMeasuredDetail =
      "The browser did not produce enough animation frames to measure refresh pacing. The "
      "display mode was still read from Windows, so this is not a display failure.";
  w.security.progress = "Checking Secure Boot, TPM, Defender, firewall and encryption";
  w.security.antivirusLabel = "Defender";
  w.security.encryptionLabel = "BitLocker";
  // The advice allows for another antivirus because Windows can turn Defender's real-time
  // protection off when one is installed.
  w.security.realTimeOff = {
      "Real-time protection is off", "Microsoft Defender real-time protection is disabled.",
      "Turn real-time protection back on, or confirm another antivirus is active."};
  w.security.firewallOff = {"A firewall profile is off",
                            "At least one Windows firewall profile is disabled.",
                            "Enable the firewall for Domain, Private and Public profiles."};
  w.security.rebootPending = {"A reboot is pending",
                              "Windows has updates or servicing work waiting for a restart.",
                              "Restart when convenient so the changes take effect."};
  w.stability.machineCheckLabel = "WHEA";
  w.stability.machineCheckSummary = "WHEA";
  w.stability.crashLabel = "Bugchecks";
  w.stability.machineChecks = {
      "Hardware errors in the system log", "WHEA or machine-check event(s) were recorded.",
      "Update firmware and drivers; if the errors continue, test RAM and the CPU cooling."};
  // The second text starts in lower case and reads as the end of a sentence with a count in front,
  // such as "3 bugcheck event(s) were recorded."
  w.stability.crashes = {"Blue-screen events found", "bugcheck event(s) were recorded.",
                         "Review the minidumps and update the failing driver."};
  // The 45 s is written out here, so a change to the log reader's time limit needs the same change
  // in this text.
  w.stability.incomplete = {
      "The event count is incomplete",
      "The System event log could not be read within 45 s; the counts cover the events read "
      "until then.",
      "Run the scan again; if the log stays this slow, clear or archive old System-log events."};
  return w;
}

}  // namespace tarvo
