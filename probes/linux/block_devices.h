#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo {

// The physical disks among /sys/block: entries whose device is real hardware. Left out are
// everything under /sys/devices/virtual (loop, ram, zram, device-mapper, md, nbd), optical
// drives (sr*), which Windows lists apart from its disk drives, and the hidden per-path nodes
// of multipath NVMe.
struct BlockDisk {
  std::string name;  // "nvme0n1"
  // The device's model (SCSI vendor first when it is not "ATA"), or the name when it has none.
  std::string model;
  double sizeBytes = 0;   // "size" counts 512-byte sectors whatever the logical block size
  std::string transport;  // "NVMe", "SATA", "USB", "MMC", "Virtio", "SCSI", or "" when unknown
};

// In name order; empty when /sys/block cannot be read.
std::vector<BlockDisk> physicalDisks(const std::filesystem::path& root);

}  // namespace tarvo
