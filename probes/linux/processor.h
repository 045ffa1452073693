#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// The processor as /sys and /proc/cpuinfo describe it, apart so that tests can feed them trees.

// Logical processors, cores and sockets as the kernel counts them in /sys/devices/system/cpu:
// the processors of "online", each core once by its thread siblings, each socket once by its
// package id. Nothing when "online" cannot be read; cores and sockets are 0 when no online
// processor has a topology folder.
struct ProcessorCounts {
  int threads = 0;
  int cores = 0;
  int sockets = 0;
};
std::optional<ProcessorCounts> processorCountsFromSys(const std::filesystem::path& root);

// The processor's name where /proc/cpuinfo gives no "model name" (arm64): the board's model from
// the device tree ("Raspberry Pi 5 Model B Rev 1.0"), else the cores named from their
// implementer and part ids ("Arm Neoverse-N1", "Arm Cortex-A76 + Cortex-A55" for big.LITTLE);
// nothing when neither is known.
std::optional<std::string> armProcessorName(const std::filesystem::path& root,
                                            std::string_view cpuinfo);

// The highest cpuinfo_max_freq (kHz) over every cpufreq policy, in MHz: the big cores' clock on
// big.LITTLE. Nothing when no policy says.
std::optional<double> highestPolicyMHz(const std::filesystem::path& root);

}  // namespace tarvo
