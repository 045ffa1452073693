#include "probes/linux/block_devices.h"

#include <string_view>

#include "probes/linux/kernel_files.h"

namespace tarvo {
namespace {

// The bus shows in the device path the /sys/block entry links to, e.g.
// ../devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sda. USB comes
// first: a USB-to-SATA bridge's path has no ata part, but a SCSI host.
std::string transportOf(const std::string& path) {
  if (path.find("/nvme/") != std::string::npos) return "NVMe";
  if (path.find("/nvme-subsystem/") != std::string::npos) return "NVMe";
  if (path.find("/usb") != std::string::npos) return "USB";
  if (path.find("/ata") != std::string::npos) return "SATA";
  if (path.find("/mmc_host/") != std::string::npos) return "MMC";
  if (path.find("/virtio") != std::string::npos) return "Virtio";
  if (path.find("/host") != std::string::npos) return "SCSI";
  return "";
}

std::string modelOf(const std::filesystem::path& root, const std::string& name) {
  const std::string dir = "sys/block/" + name;
  std::string model = firmwareText(readKernelLine(root, dir + "/device/model").value_or(""));
  // SD and eMMC cards call it "name".
  if (model.empty()) model = firmwareText(readKernelLine(root, dir + "/device/name").value_or(""));
  std::string vendor = firmwareText(readKernelLine(root, dir + "/device/vendor").value_or(""));
  // SCSI disks split the identity in two; "ATA" is the translation layer, not a maker.
  if (!vendor.empty() && vendor != "ATA" && !vendor.starts_with("0x") && !model.starts_with(vendor))
    model = model.empty() ? vendor : vendor + " " + model;
  // virtio and some card readers name nothing; the kernel's name is then the best there is.
  return model.empty() ? name : model;
}

bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "nvme0c1n1": controller 1's path to namespace 1 of subsystem 0. The namespace itself is
// nvme0n1; on kernels before the "hidden" attribute its paths show in /sys/block as well.
bool isNvmePath(std::string_view name) {
  if (!name.starts_with("nvme")) return false;
  auto c = name.find('c', 4), n = name.find('n', 4);
  return c != std::string_view::npos && n != std::string_view::npos && c < n &&
         allDigits(name.substr(4, c - 4)) && allDigits(name.substr(c + 1, n - c - 1)) &&
         allDigits(name.substr(n + 1));
}

// mmcblk0boot0, mmcblk0boot1 and mmcblk0rpmb: the hardware partitions of an eMMC chip.
bool isEmmcArea(std::string_view name) {
  if (!name.starts_with("mmcblk")) return false;
  return name.find("boot") != std::string_view::npos || name.ends_with("rpmb");
}

}  // namespace

std::vector<BlockDisk> physicalDisks(const std::filesystem::path& root) {
  std::vector<BlockDisk> disks;
  for (const auto& name : kernelFolderEntries(root, "sys/block")) {
    const std::string dir = "sys/block/" + name;
    // Before Linux 2.6.25 these were folders, not links; such a kernel is out of reach anyway.
    auto target = kernelLinkTarget(root, dir);
    if (!target) continue;
    if (target->find("/virtual/") != std::string::npos &&
        target->find("/virtual/nvme-subsystem/") == std::string::npos)
      continue;
    if (name.starts_with("sr") || isNvmePath(name) || isEmmcArea(name)) continue;
    if (readKernelLine(root, dir + "/hidden") == "1") continue;
    const double sizeBytes = readKernelNumber(root, dir + "/size").value_or(0) * 512;
    const std::string transport = transportOf(*target);
    const bool removable =
        readKernelLine(root, dir + "/removable") == "1" ||
        (transport == "MMC" && readKernelLine(root, dir + "/device/type") == "SD");
    if (removable && sizeBytes <= 0) continue;  // a slot with no card in it
    disks.push_back(BlockDisk{.name = name,
                              .model = modelOf(root, name),
                              .sizeBytes = sizeBytes,
                              .transport = transport,
                              .removable = removable});
  }
  return disks;
}

}  // namespace tarvo
