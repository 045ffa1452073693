#pragma once

#include <string>
#include <vector>

#include "platform/json_decode.h"

namespace tarvo {

// Health of one physical disk as the storage cmdlets report it. The counter values are 0
// when the disk's reliability counter cannot be read or reports null.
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
  double sizeGb = 0;  // one decimal
  bool operator==(const DiskHealth&) const = default;
};

void decodeFields(FieldDecoder& d, DiskHealth& h);

// The PowerShell script of the disk health query; prints the disks as compact JSON (a bare
// object for exactly one disk, nothing for none).
const std::string& diskHealthScript();

// Runs the disk health query; an empty list when it fails or finds no disk.
std::vector<DiskHealth> collectDiskHealth();

}  // namespace tarvo
