#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// The readings the stages take from the machine, whatever backend reads them. A temperature
// of 0 stands for "no reading" throughout.

// Health of one physical disk as the storage cmdlets report it. The counter values are 0
// when the disk's reliability counter cannot be read or reports null, and `reason` then says
// why ("needs administrator", "smartctl is not installed"); it is empty when they were read.
struct DiskHealth {
  std::string name;    // FriendlyName
  std::string media;   // MediaType as PowerShell renders it ("SSD", "HDD", "Unspecified")
  std::string bus;     // BusType ("NVMe", "SATA", "USB")
  std::string health;  // HealthStatus ("Healthy", "Warning", "Unhealthy")
  double wear = 0;     // percent of rated endurance used
  double tempC = 0;
  double readErrors = 0;
  double writeErrors = 0;
  double powerOnHours = 0;
  double sizeGb = 0;   // one decimal
  std::string reason;  // why the health or its counters are missing; empty when read
  // What made the health other than healthy, in the platform's words ("3 media errors");
  // empty when nothing did or the platform does not say.
  std::string healthNote;
  bool operator==(const DiskHealth&) const = default;
};

// The current display mode of the first video controller and the connected monitors.
struct DisplayInfo {
  int64_t width = 0;
  int64_t height = 0;
  double refreshHz = 0;
  int64_t colorDepth = 24;            // bits per pixel
  std::vector<std::string> monitors;  // friendly names
  bool operator==(const DisplayInfo&) const = default;
};

// The first video controller as Windows lists it, plus how the Direct3D assessment went. Lives
// only for one run of the graphics stage; neither the state nor the report keeps it. A failed
// query leaves empty texts and zeros.
struct GPUInfo {
  std::string name;        // "name"
  std::string vendor;      // "vendor": AdapterCompatibility; read, not judged
  std::string driver;      // "driver": the driver version
  double memoryMB = 0;     // "memoryMb": AdapterRAM in whole mebibytes
  std::string resolution;  // "resolution": "1920x1080", or a bare "x" when unknown
  double refreshHz = 0;    // "refreshHz"
  double nativeScore = 0;  // set by the stage: the Direct3D assessment's score, 0 for none
  std::string nativeNote;  // set by the stage: how the assessment went
  bool operator==(const GPUInfo&) const = default;
};

// Sound devices ("Name [Status]") followed by the working audio endpoints (friendly names).
struct AudioInfo {
  std::vector<std::string> devices;
  bool operator==(const AudioInfo&) const = default;
};

// One network adapter; every value is the text PowerShell renders.
struct NetAdapter {
  std::string name;
  std::string desc;
  std::string state;
  std::string speed;
  std::string mac;
  std::string type;
  bool operator==(const NetAdapter&) const = default;
};

// One reading of the processor's load and clock and of the first ACPI thermal zone.
struct SensorSnapshot {
  double load = 0;   // percent, averaged over all processor objects, one decimal
  double mhz = 0;    // current clock, averaged over all processor objects
  double tempC = 0;  // first thermal zone, one decimal; 0 when no zone can be read
  bool operator==(const SensorSnapshot&) const = default;
};

// Battery, AC and thermal-zone state.
struct PowerInfo {
  bool batteryPresent = false;
  double chargePercent = 0;  // first battery; 0 without one
  // Never filled: the query's "status" is the numeric battery status code, which does not
  // decode into text. Kept so the record has the shape reports and tools know.
  std::string status;
  // Design and full-charge capacity in watt-hours, over the machine's batteries; absent when
  // the machine does not give them in energy units. A battery that holds no charge any more
  // reads a full charge of 0 and a health of 0, not absent.
  std::optional<double> designWh{};
  std::optional<double> fullWh{};
  std::optional<double> healthPercent{};  // full charge as a percentage of design capacity
  bool acOnline = false;
  double tempC = 0;  // first thermal zone, one decimal
  bool operator==(const PowerInfo&) const = default;
};

// The protective configuration, as texts PowerShell renders. A probe the query could not
// run keeps "Unknown" (or false).
struct SecurityInfo {
  std::string secureBoot = "Unknown";  // "On", "Off" or "Unsupported"
  std::string tpm = "Unknown";         // "Not present" or "Present, ready=True|False"
  std::string defender = "Unknown";    // "Real-time=..., antivirus=..."
  std::string firewall = "Unknown";    // "Domain=True, Private=True, Public=False"
  std::string bitLocker = "Unknown";   // protection status of the first volume
  bool pendingReboot = false;
  std::string latestUpdate = "Unknown";  // "KB5031354 <InstalledOn>"
  std::string osBuild = "Unknown";       // caption, version and build number
  bool operator==(const SecurityInfo&) const = default;
};

// A week of serious System-log events.
// What a count kept beside the event log weighs in the stability score: the points of a
// machine-check event, of a crash, or of an Error-level event, which costs nothing.
enum class CounterWeight { machineCheck, crash, error };

// A count the platform keeps beside its event log (a kernel's error counters, say), with the
// finding it gives.
struct StabilityCounter {
  int64_t count = 0;
  CounterWeight weight = CounterWeight::error;
  std::string severity;  // "critical" or "warn"
  std::string title;
  std::string detail;
  std::string fix;
  bool operator==(const StabilityCounter&) const = default;
};

struct StabilityInfo {
  bool available = false;  // the event log could be read
  int64_t criticalEvents = 0;
  int64_t warnings = 0;  // level 2, the Error level
  int64_t whea = 0;
  int64_t diskErrors = 0;
  int64_t bugChecks = 0;
  // Up to five "Provider: count" texts, busiest first; on failure also the failure message.
  std::vector<std::string> topIssues;
  // The read ended at its time limit, so every count is a lower bound.
  bool partial = false;
  // Where the events came from when not the platform's usual log ("kernel log since boot").
  std::string source;
  // Counts kept beside the event log, each above 0.
  std::vector<StabilityCounter> counters;
  bool operator==(const StabilityInfo&) const = default;
};

}  // namespace tarvo
