#include "probes/linux/device_names.h"

#include <charconv>
#include <optional>

#include "base/text_format.h"
#include "probes/linux/kernel_files.h"

namespace tarvo {
namespace {

// The sysfs "vendor" and "device" attributes read "0x8086\n".
std::optional<uint16_t> hexId(const std::filesystem::path& root, const std::string& rel) {
  auto line = readKernelLine(root, rel);
  if (!line || !line->starts_with("0x")) return std::nullopt;
  unsigned value = 0;
  const char* begin = line->data() + 2;
  const char* end = line->data() + line->size();
  auto [stop, ec] = std::from_chars(begin, end, value, 16);
  if (ec != std::errc{} || stop != end || value > 0xffff) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::string_view vendorName(uint16_t vendorId) {
  switch (vendorId) {
    case 0x8086:
      return "Intel";
    case 0x10de:
      return "NVIDIA";
    case 0x1002:
    case 0x1022:
      return "AMD";
    case 0x1af4:
      return "Red Hat virtio";
    case 0x1b36:
      return "Red Hat QEMU";
    case 0x1234:
      return "QEMU/Bochs";
    case 0x15ad:
      return "VMware";
    case 0x80ee:
      return "VirtualBox";
    case 0x1414:
      return "Microsoft";
    case 0x10ec:
      return "Realtek";
    case 0x14e4:
      return "Broadcom";
    case 0x168c:
    case 0x1969:
      return "Qualcomm Atheros";
    case 0x17cb:
      return "Qualcomm";
    case 0x14c3:
      return "MediaTek";
    case 0x1d0f:
      return "Amazon";
    case 0x106b:
      return "Apple";
    case 0x144d:
      return "Samsung";
    default:
      return "";
  }
}

DeviceIdentity deviceIdentity(const std::filesystem::path& root, const std::string& deviceRel) {
  DeviceIdentity id;
  if (auto uevent = readKernelFile(root, deviceRel + "/uevent", 64 * 1024))
    id.driver = keyValue(*uevent, "DRIVER").value_or("");
  auto vendor = hexId(root, deviceRel + "/vendor");
  auto device = hexId(root, deviceRel + "/device");
  if (vendor) {
    std::string_view known = vendorName(*vendor);
    id.vendor = known.empty() ? format("vendor 0x%04x", unsigned{*vendor}) : std::string(known);
    id.name = device ? id.vendor + format(" device 0x%04x", unsigned{*device}) : id.vendor;
  } else {
    // Platform devices (a system-on-chip's display engine, the firmware's frame buffer) carry
    // no ids; their driver is the most specific name the kernel has.
    id.name = id.driver;
  }
  return id;
}

}  // namespace tarvo
