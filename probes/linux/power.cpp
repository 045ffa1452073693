#include <optional>
#include <string>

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

}  // namespace

PowerInfo collectPowerInfoLinux(const std::filesystem::path& root) {
  PowerInfo p;
  std::optional<std::string> batteryDir;
  bool anyMains = false, mainsOnline = false;
  for (const auto& supply : kernelFolderEntries(root, "sys/class/power_supply")) {
    std::string dir = "sys/class/power_supply/" + supply;
    auto type = readKernelLine(root, dir + "/type");
    if (type == "Mains") {
      anyMains = true;
      if (readKernelLine(root, dir + "/online") == "1") mainsOnline = true;
    } else if (type == "Battery" && !batteryDir) {
      // Wireless mice and keyboards report their batteries here too, with scope Device; an
      // empty second bay says present=0.
      if (readKernelLine(root, dir + "/scope") == "Device") continue;
      if (readKernelLine(root, dir + "/present") == "0") continue;
      batteryDir = dir;
    }
  }

  if (batteryDir) {
    p.batteryPresent = true;
    p.chargePercent = readKernelNumber(root, *batteryDir + "/capacity").value_or(0);
    p.designWh = capacityWh(root, *batteryDir, "energy_full_design", "charge_full_design");
    p.fullWh = capacityWh(root, *batteryDir, "energy_full", "charge_full");
    if (p.designWh && p.fullWh) p.healthPercent = roundHalfEven(*p.fullWh / *p.designWh * 100, 1);
  }
  // Without a mains supply to ask (some tablets, some firmware), the battery tells: it only
  // says Discharging when nothing feeds it. No battery at all means the machine runs on AC.
  if (anyMains) {
    p.acOnline = mainsOnline;
  } else if (batteryDir) {
    p.acOnline = readKernelLine(root, *batteryDir + "/status") != "Discharging";
  } else {
    p.acOnline = true;
  }
  p.tempC = packageTempC(root);
  return p;
}

}  // namespace tarvo
