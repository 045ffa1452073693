#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "probes/linux/collectors.h"
#include "probes/linux/kernel_files.h"
#include "probes/linux/sensors.h"
#include "probes/linux/tools.h"

namespace tarvo {
namespace {

// The capacity in watt-hours from an energy attribute (µWh), else from a charge attribute
// (µAh) times the design voltage (µV), one decimal as the Windows query rounds its mWh.
// Batteries report one pair or the other, never both, depending on what the firmware gives.
// Absent when neither gives a positive figure.
std::optional<double> capacityWh(const std::filesystem::path& root, const std::string& dir,
                                 const std::string& energy, const std::string& charge) {
  if (auto uWh = readKernelNumber(root, dir + "/" + energy); uWh && *uWh > 0)
    return roundHalfEven(*uWh / 1e6, 1);
  auto uAh = readKernelNumber(root, dir + "/" + charge);
  auto uV = readKernelNumber(root, dir + "/voltage_min_design");
  if (uAh && uV && *uAh > 0 && *uV > 0) return roundHalfEven(*uAh * *uV / 1e12, 1);
  return std::nullopt;
}

// One present battery's figures; each absent when the battery does not give it.
struct BatteryFigures {
  std::optional<double> nowWh{};
  std::optional<double> fullWh{};
  std::optional<double> designWh{};
  std::optional<double> percent{};  // its own charge percentage
};

BatteryFigures batteryFigures(const std::filesystem::path& root, const std::string& dir) {
  BatteryFigures b{.nowWh = capacityWh(root, dir, "energy_now", "charge_now"),
                   .fullWh = capacityWh(root, dir, "energy_full", "charge_full"),
                   .designWh = capacityWh(root, dir, "energy_full_design", "charge_full_design")};
  if (auto capacity = readKernelNumber(root, dir + "/capacity")) {
    b.percent = *capacity;
  } else {
    // Some drivers give no capacity; the energy (µWh) or charge (µAh) counters say the same.
    for (const char* unit : {"energy", "charge"}) {
      auto now = readKernelNumber(root, dir + "/" + unit + "_now");
      auto full = readKernelNumber(root, dir + "/" + unit + "_full");
      if (now && full && *full > 0) {
        b.percent = roundHalfEven(std::min(*now / *full * 100, 100.0), 0);
        break;
      }
    }
  }
  return b;
}

// The sum of one figure over every battery, or absent when any battery does not give it: a
// sum over some of them would read as the machine's whole capacity.
std::optional<double> sumOf(const std::vector<BatteryFigures>& batteries,
                            std::optional<double> BatteryFigures::*figure) {
  double sum = 0;
  for (const auto& b : batteries) {
    if (!(b.*figure)) return std::nullopt;
    sum += *(b.*figure);
  }
  return roundHalfEven(sum, 1);
}

}  // namespace

PowerInfo collectPowerInfoLinux(const std::filesystem::path& root) {
  PowerInfo p;
  std::vector<std::string> batteryDirs;
  bool anyMains = false, mainsOnline = false;
  for (const auto& supply : kernelFolderEntries(root, "sys/class/power_supply")) {
    std::string dir = "sys/class/power_supply/" + supply;
    auto type = readKernelLine(root, dir + "/type");
    if (type == "Mains") {
      anyMains = true;
      if (readKernelLine(root, dir + "/online") == "1") mainsOnline = true;
    } else if (type == "Battery") {
      // Wireless mice and keyboards report their batteries here too, with scope Device; an
      // empty second bay says present=0.
      if (readKernelLine(root, dir + "/scope") == "Device") continue;
      if (readKernelLine(root, dir + "/present") == "0") continue;
      batteryDirs.push_back(dir);
    }
  }

  if (!batteryDirs.empty()) {
    std::vector<BatteryFigures> batteries;
    for (const auto& dir : batteryDirs) batteries.push_back(batteryFigures(root, dir));
    p.batteryPresent = true;
    // The machine's charge is the energy left over the energy it holds when full, summed over
    // its batteries; one battery's own percentage when it is the only one, or when the
    // batteries do not all give both.
    auto now = sumOf(batteries, &BatteryFigures::nowWh);
    auto full = sumOf(batteries, &BatteryFigures::fullWh);
    if (batteries.size() == 1 && batteries.front().percent) {
      p.chargePercent = *batteries.front().percent;
    } else if (now && full && *full > 0) {
      p.chargePercent = roundHalfEven(std::min(*now / *full * 100, 100.0), 0);
    } else {
      double sum = 0;
      int count = 0;
      for (const auto& b : batteries)
        if (b.percent) sum += *b.percent, ++count;
      if (count > 0) p.chargePercent = roundHalfEven(sum / count, 0);
    }
    p.designWh = sumOf(batteries, &BatteryFigures::designWh);
    p.fullWh = full;
    if (p.designWh && p.fullWh) p.healthPercent = roundHalfEven(*p.fullWh / *p.designWh * 100, 1);
  }
  // Without a mains supply to ask (some tablets, some firmware), the battery tells: it only
  // says Discharging when nothing feeds it. No battery at all means the machine runs on AC.
  if (anyMains) {
    p.acOnline = mainsOnline;
  } else if (!batteryDirs.empty()) {
    p.acOnline = readKernelLine(root, batteryDirs.front() + "/status") != "Discharging";
  } else {
    p.acOnline = true;
  }
  p.tempC = packageTempC(root);
  return p;
}

}  // namespace tarvo
