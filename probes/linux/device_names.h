#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo {

// Names of the devices behind sysfs entries. There is no PCI ids database to ship, so a device
// is named by a short table of vendors and its device id ("Intel device 0x9a49"); that is what
// the kernel itself knows, and it never pretends to a marketing name it cannot read.

// The vendor's name for a PCI or virtio vendor id, or "" when the table does not know it.
std::string_view vendorName(uint16_t vendorId);

// What a device folder (relative to the root: "sys/class/drm/card0/device") says about itself.
struct DeviceIdentity {
  std::string vendor;  // the table's name, "vendor 0x1b4b" for an unknown id, "" without ids
  std::string name;    // "Intel device 0x9a49"; the driver's name when the bus has no ids
  std::string driver;  // the bound driver (DRIVER of its uevent), "" when none is bound
};
DeviceIdentity deviceIdentity(const std::filesystem::path& root, const std::string& deviceRel);

}  // namespace tarvo
