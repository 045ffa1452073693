#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// The parts of the Linux sensor snapshot, apart so that tests can feed them fixture text.

// Percent of processor time spent busy between two readings of /proc/stat (its aggregate "cpu"
// line), one decimal; 0 when either text has no such line or no time passed between them.
double cpuLoadPercent(std::string_view statBefore, std::string_view statAfter);

// Remembers the last /proc/stat reading, so that the load is measured over the time since the
// previous snapshot: the processor stage asks right after each load interval has stopped its
// workers, and a fresh 250 ms window would see the idle machine instead. Any thread may call;
// one lock guards the remembered reading.
class CpuLoadMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // How old the previous reading may be for its window to count as the recent load.
  static constexpr auto kRecent = std::chrono::seconds(5);

  // Keeps `stat`, read at `now`, as the latest reading, and gives the busy share since the
  // previous one when that was taken less than kRecent before and time has passed between
  // them; otherwise nothing, and the caller measures a short window of its own.
  std::optional<double> sinceLast(std::string_view stat, Clock::time_point now);

 private:
  std::mutex mu_;
  std::string lastStat_;        // guarded by mu_
  Clock::time_point lastAt_{};  // guarded by mu_
  bool haveLast_ = false;       // guarded by mu_
};

// The current clock in MHz: the average of the "cpu MHz" lines of /proc/cpuinfo, else of the
// cpufreq drivers' scaling_cur_freq (kHz); 0 when neither can be read.
double averageClockMHz(const std::filesystem::path& root);

// The processor package temperature in °C, one decimal: the CPU's own hwmon driver (coretemp,
// k10temp, zenpower), else the thermal zone of the package (x86_pkg_temp) or of an ARM CPU or SoC
// (cpu-thermal, soc-thermal and their kin), else the ACPI zone;
// 0 when none can be read, which the stages take as "no reading".
double packageTempC(const std::filesystem::path& root);

}  // namespace tarvo
