#pragma once

#include <filesystem>
#include <string_view>

namespace tarvo {

// The parts of the Linux sensor snapshot, apart so that tests can feed them fixture text.

// Percent of processor time spent busy between two readings of /proc/stat (its aggregate "cpu"
// line), one decimal; 0 when either text has no such line or no time passed between them.
double cpuLoadPercent(std::string_view statBefore, std::string_view statAfter);

// The current clock in MHz: the average of the "cpu MHz" lines of /proc/cpuinfo, else of the
// cpufreq drivers' scaling_cur_freq (kHz); 0 when neither can be read.
double averageClockMHz(const std::filesystem::path& root);

// The processor package temperature in °C, one decimal: the CPU's own hwmon driver (coretemp,
// k10temp, zenpower), else the thermal zone of the package (x86_pkg_temp), else the ACPI zone;
// 0 when none can be read, which the stages take as "no reading".
double packageTempC(const std::filesystem::path& root);

}  // namespace tarvo
