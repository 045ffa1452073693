#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "probes/records.h"

namespace tarvo {

// Counts serious log entries as they are read, whatever log they come from, and keeps nothing
// but the counts: per level, per kind of hardware trouble, and per source. The sources are
// bounded too (kMaxSources names of at most kMaxSourceName bytes; later new names count under
// "other"), so a log of any length takes the same small memory. One reader at a time.
class EventTally {
 public:
  static constexpr size_t kMaxSources = 4096;
  static constexpr size_t kMaxSourceName = 128;

  // One entry of syslog priority 0..3 (emerg, alert, crit: critical; err: the Error level);
  // any other priority is ignored. `kernel`: the kernel wrote it. Only kernel messages are
  // classified, and for machine checks also those of the daemons that decode them, so that an
  // application that prints "Oops" or "I/O error" about its own affairs is not taken for a
  // crash or a failing disk. An empty `source` counts as "kernel" or "unknown".
  void add(int priority, std::string_view source, bool kernel, std::string_view message);

  // The counts and the five busiest sources ("source: count", ties by name) into `info`.
  void fill(StabilityInfo& info) const;

  int64_t oomKills() const { return oomKills_; }

 private:
  int64_t critical_ = 0, errors_ = 0, machineChecks_ = 0, diskErrors_ = 0, crashes_ = 0,
          oomKills_ = 0;
  std::map<std::string, int64_t, std::less<>> bySource_;
};

}  // namespace tarvo
