#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "probes/linux/event_tally.h"

namespace tarvo {

// The kernel's ring buffer: the event source where no journal can be read (no journald, a
// container). It holds the messages since boot, as far as the ring still reaches back.

// One line of /dev/kmsg ("6,1234,5678901,-;message"; the priority number carries the facility
// above its low three bits). Continuation lines (" KEY=value") are skipped. Kernel records
// count as source "kernel"; others as the "name[pid]:" or "name:" that starts their text.
void tallyKmsgLine(std::string_view line, EventTally& tally);

// Reads `dmesg --json` output line by line ({"pri": 6, ..., "msg": "..."} members one a line,
// as util-linux prints them), tallying each record when its object closes.
class DmesgJsonLines {
 public:
  explicit DmesgJsonLines(EventTally& tally) : tally_(tally) {}
  void take(std::string_view line);
  bool sawRecord() const { return sawRecord_; }
  // The first line that is no part of the document (an error message), shortened.
  const std::string& firstNotice() const { return firstNotice_; }

 private:
  EventTally& tally_;
  std::optional<int> pri_;
  std::string msg_;
  bool sawRecord_ = false;
  std::string firstNotice_;
};

// What was read of the ring buffer: whether the deadline cut it short.
struct KernelLogRead {
  bool partial = false;
};

// Reads /dev/kmsg under `root` without blocking (root may always; others where the kernel
// allows), or where it cannot be opened, `dmesg --json`. On failure, the reasons of both.
[[nodiscard]] std::expected<KernelLogRead, std::string> readKernelLog(
    const std::filesystem::path& root, std::chrono::milliseconds limit, EventTally& tally);

}  // namespace tarvo
