#include "probes/linux/block_devices.h"

#include "probes/linux/kernel_files.h"

namespace tarvo {
namespace {

// The bus shows in the device path the /sys/block entry links to, e.g.
// ../devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sda. USB comes
// first: a USB-to-SATA bridge's path has no ata part, but a SCSI host.
std::string transportOf(const std::string& path) {
  if (path.find("/nvme/") != std::string::npos) return "NVMe";
  if (path.find("/usb") != std::string::npos) return "USB";
  if (path.find("/ata") != std::string::npos) return "SATA";
  if (path.find("/mmc_host/") != std::string::npos) return "MMC";
  if (path.find("/virtio") != std::string::npos) return "Virtio";
  if (path.find("/host") != std::string::npos) return "SCSI";
  return "";
}

std::string modelOf(const std::filesystem::path& root, const std::string& name) {
  const std::string dir = "sys/block/" + name;
  std::string model = readKernelLine(root, dir + "/device/model").value_or("");
  // SD and eMMC cards call it "name".
  if (model.empty()) model = readKernelLine(root, dir + "/device/name").value_or("");
  std::string vendor = readKernelLine(root, dir + "/device/vendor").value_or("");
  // SCSI disks split the identity in two; "ATA" is the translation layer, not a maker.
  if (!vendor.empty() && vendor != "ATA" && !vendor.starts_with("0x") && !model.starts_with(vendor))
    model = model.empty() ? vendor : vendor + " " + model;
  // virtio and some card readers name nothing; the kernel's name is then the best there is.
  return model.empty() ? name : model;
}

}  // namespace

std::vector<BlockDisk> physicalDisks(const std::filesystem::path& root) {
  std::vector<BlockDisk> disks;
  for (const auto& name : kernelFolderEntries(root, "sys/block")) {
    const std::string dir = "sys/block/" + name;
    // Before Linux 2.6.25 these were folders, not links; such a kernel is out of reach anyway.
    auto target = kernelLinkTarget(root, dir);
    if (!target || target->find("/virtual/") != std::string::npos) continue;
    if (name.starts_with("sr")) continue;
    if (readKernelLine(root, dir + "/hidden") == "1") continue;
    disks.push_back(BlockDisk{.name = name,
                              .model = modelOf(root, name),
                              .sizeBytes = readKernelNumber(root, dir + "/size").value_or(0) * 512,
                              .transport = transportOf(*target)});
  }
  return disks;
}

}  // namespace tarvo
