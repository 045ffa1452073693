#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarvo {

// The texts in which the stages speak of the machine's own platform: labels, finding texts,
// progress texts and catalogue descriptions that name its tools, services and events. They come
// with the probe set, so a stage never names a platform itself, and a scan of one platform
// never speaks of another's Defender or bugchecks.

// A finding's three texts.
struct Wording {
  std::string title;
  std::string detail;
  std::string fix;
};

struct InventoryWords {
  std::string failedFix;  // the fix of "System inventory could not be read"
};

struct CpuWords {
  std::string slowdownFix;   // "CPU slows under sustained load"
  std::string lowSingleFix;  // "Single-core throughput is low"
};

struct MemoryWords {
  std::string verificationFix;  // "Memory verification failed"
};

struct StorageWords {
  // The "SMART" metric's value when the platform lists no disk at all.
  std::string noDisks;
};

struct GpuWords {
  // The progress text while the native assessment runs; the set's assessment function is
  // empty where the platform has none, and the step is left out.
  std::string assessmentProgress;
  std::string nativeScoreLabel;  // the metric of the assessment's score
  std::string assessmentFailed;  // the note when the tool is missing, failed or timed out
  std::string assessmentDone;    // the note of a run; " · score N.NN" follows a found score
  // Lower-case fragments of an adapter name or driver that mean a generic, unaccelerated
  // display driver, and what is said then.
  std::vector<std::string> genericDriverMarks;
  Wording genericDriver;
};

struct DisplayWords {
  std::string notMeasuredDetail;  // "Display timing was not measured"
};

struct SecurityWords {
  std::string progress;
  std::string antivirusLabel;   // the metric of SecurityInfo::defender
  std::string encryptionLabel;  // the metric of SecurityInfo::bitLocker
  Wording realTimeOff;
  Wording firewallOff;
  Wording rebootPending;
};

struct StabilityWords {
  std::string machineCheckLabel;    // the metric of StabilityInfo::whea
  std::string machineCheckSummary;  // its part of the summary, after the count
  std::string crashLabel;           // the metric of StabilityInfo::bugChecks
  // The detail is the count, a blank, then `detail`.
  Wording machineChecks;
  Wording crashes;
  // The info finding when the read ended at its time limit and the counts are partial.
  Wording incomplete;
};

struct PlatformWords {
  // Catalogue descriptions that differ from the catalogue's own, by stage key.
  std::map<std::string, std::string> stageDescriptions;
  InventoryWords inventory;
  CpuWords cpu;
  MemoryWords memory;
  StorageWords storage;
  GpuWords gpu;
  DisplayWords display;
  SecurityWords security;
  StabilityWords stability;
};

// The words of Windows, where PowerShell reads the machine.
PlatformWords windowsWords();

// The words of Linux, where the kernel's files and a few tools read it.
PlatformWords linuxWords();

}  // namespace tarvo
