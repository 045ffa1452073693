#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo {

// Names of the devices behind sysfs entries. Where the system has the PCI ids database
// (/usr/share/misc/pci.ids, /usr/share/hwdata/pci.ids) a device is named from it ("NVIDIA GA104
// [GeForce RTX 3060 Ti]"); it is read line by line for each look-up and nothing of it is kept.
// Without it a short table of vendors and the device id name it ("Intel device 0x9a49"): that
// is what the kernel itself knows, and it never pretends to a marketing name it cannot read.

// The vendor's name for a PCI or virtio vendor id, or "" when the table does not know it.
std::string_view vendorName(uint16_t vendorId);

// The vendor's and the device's names in the pci.ids file at `file`; either empty when the file
// does not list it. The vendor's section ends at the next vendor; the classes at the end of the
// file and lines longer than any real entry are not read.
struct PciIdsNames {
  std::string vendor;
  std::string device;
};
PciIdsNames lookUpPciIds(const std::filesystem::path& file, uint16_t vendorId, uint16_t deviceId);

// What a device folder (relative to the root: "sys/class/drm/card0/device") says about itself.
struct DeviceIdentity {
  std::string vendor;  // the table's name, "vendor 0x1b4b" for an unknown id, "" without ids
  // "NVIDIA GA104 [GeForce RTX 3060 Ti]" from pci.ids, else "Intel device 0x9a49"; the driver's
  // name when the bus has no ids
  std::string name;
  std::string driver;  // the bound driver (DRIVER of its uevent), "" when none is bound
};
DeviceIdentity deviceIdentity(const std::filesystem::path& root, const std::string& deviceRel);

}  // namespace tarvo
