#include "probes/linux/device_names.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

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

std::optional<uint16_t> hexField(std::string_view text) {
  unsigned value = 0;
  auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || stop != text.data() + text.size() || value > 0xffff) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// "8086  Intel Corporation" (a vendor) or "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]" (one of
// its devices): the id and the name after the two blanks.
std::optional<std::pair<uint16_t, std::string_view>> idLine(std::string_view line) {
  if (line.size() < 7 || line.substr(4, 2) != "  ") return std::nullopt;
  auto id = hexField(line.substr(0, 4));
  if (!id) return std::nullopt;
  return std::pair{*id, line.substr(6)};
}

}  // namespace

PciIdsNames lookUpPciIds(const std::filesystem::path& file, uint16_t vendorId, uint16_t deviceId) {
  PciIdsNames names;
  std::ifstream in(file, std::ios::binary);
  // The real file is about 1.4 MB; a longer one is not read past this.
  constexpr std::streamoff kMaxBytes = 16 << 20;
  char buf[512];
  bool inVendor = false;
  std::streamoff readSoFar = 0;
  while (in && readSoFar < kMaxBytes) {
    in.getline(buf, sizeof buf);
    readSoFar += in.gcount();
    if (in.fail() && !in.eof() && in.gcount() == sizeof buf - 1) {
      // A line longer than any entry: skip its rest.
      in.clear();
      in.ignore(kMaxBytes, '\n');
      continue;
    }
    std::string_view line(buf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("C ")) break;  // the device classes follow the vendors
    if (line.front() != '\t') {
      if (inVendor) break;  // the vendor's section has ended
      auto vendor = idLine(line);
      if (vendor && vendor->first == vendorId) {
        names.vendor = cleanText(vendor->second);
        inVendor = true;
      }
    } else if (inVendor && line.size() > 1 && line[1] != '\t') {
      auto device = idLine(line.substr(1));
      if (device && device->first == deviceId) {
        names.device = cleanText(device->second);
        break;
      }
    }
  }
  return names;
}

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
    PciIdsNames listed;
    // Virtio devices carry virtio ids ("0x0001" is a network card), which pci.ids does not list.
    auto link = kernelLinkTarget(root, deviceRel);
    const bool virtio =
        link && std::filesystem::path(*link).filename().string().starts_with("virtio");
    if (device && !virtio)
      for (const char* file : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(root / file, ec)) continue;
        listed = lookUpPciIds(root / file, *vendor, *device);
        break;
      }
    std::string_view known = vendorName(*vendor);
    id.vendor = !known.empty()           ? std::string(known)
                : !listed.vendor.empty() ? listed.vendor
                                         : format("vendor 0x%04x", unsigned{*vendor});
    if (device && !listed.device.empty())
      id.name = id.vendor + " " + listed.device;
    else
      id.name = device ? id.vendor + format(" device 0x%04x", unsigned{*device}) : id.vendor;
  } else {
    // Platform devices (a system-on-chip's display engine, the firmware's frame buffer) carry
    // no ids; their driver is the most specific name the kernel has.
    id.name = id.driver;
  }
  return id;
}

}  // namespace tarvo
