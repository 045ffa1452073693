#pragma once

#include <filesystem>
#include <vector>

#include "probes/records.h"

namespace tarvo {

// The error counters the kernel keeps since boot, each above 0 as a counter with its finding,
// in this order: corrected and uncorrected memory errors of the EDAC memory controllers
// (sys/devices/system/edac/mc/mc*/ce_count, ue_count), fatal and non-fatal PCIe AER errors
// (sys/bus/pci/devices/*/aer_dev_fatal, aer_dev_nonfatal) and the taint flags
// (proc/sys/kernel/tainted). Files that are missing or unreadable count as nothing.
std::vector<StabilityCounter> kernelCounters(const std::filesystem::path& root);

// The names of the taint flags set in `mask`, in bit order ("proprietary module", "machine
// check"; "flag 20" for a bit this list does not know).
std::vector<std::string> taintFlagNames(uint64_t mask);

}  // namespace tarvo
