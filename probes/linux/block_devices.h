#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo {

// The physical disks among /sys/block: entries whose device is real hardware. Left out are
// everything under /sys/devices/virtual (loop, ram, zram, device-mapper, md, nbd) except the
// namespaces of multipath NVMe, which live under its nvme-subsystem; the per-path nodes of
// those namespaces (nvme0c1n1); optical drives (sr*), which Windows lists apart from its disk
// drives; removable devices without a medium (an empty card-reader slot reads size 0); and
// the boot and RPMB areas of eMMC (mmcblk0boot0, mmcblk0rpmb), which are not disks.
struct BlockDisk {
  std::string name;  // "nvme0n1"
  // The device's model (SCSI vendor first when it is not "ATA"), or the name when it has none.
  std::string model;
  double sizeBytes = 0;   // "size" counts 512-byte sectors whatever the logical block size
  std::string transport;  // "NVMe", "SATA", "USB", "MMC", "Virtio", "SCSI", or "" when unknown
  // A medium meant to be taken out: the kernel's removable flag (USB sticks, card readers) or
  // an SD card. Its media type is "Removable" whatever `rotational` says.
  bool removable = false;
};

// In name order; empty when /sys/block cannot be read.
std::vector<BlockDisk> physicalDisks(const std::filesystem::path& root);

}  // namespace tarvo
