#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text_format.h"
#include "probes/linux/collectors.h"
#include "probes/linux/device_names.h"
#include "probes/linux/kernel_files.h"

namespace tarvo {
namespace {

// ARPHRD_ETHER of <linux/if_arp.h>; Wi-Fi interfaces report it too.
constexpr int kEthernetType = 1;
// IFF_UP of <linux/if.h>: the interface is administratively up.
constexpr unsigned kInterfaceUp = 0x1;

std::optional<unsigned> hexFlags(const std::optional<std::string>& line) {
  if (!line || !line->starts_with("0x")) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(line->data() + 2, line->data() + line->size(), value, 16);
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// Windows' Status: "Up", "Disconnected" (enabled, no link) or, for an interface switched off,
// "Down". Virtual interfaces without link detection (tun, WireGuard) report operstate
// "unknown" while working; their carrier tells.
std::string adapterState(const std::filesystem::path& root, const std::string& dir) {
  auto oper = readKernelLine(root, dir + "/operstate");
  if (oper == "up") return "Up";
  auto flags = hexFlags(readKernelLine(root, dir + "/flags"));
  if (!oper || !flags) return "";
  if (!(*flags & kInterfaceUp)) return "Down";
  if (oper == "unknown" && readKernelLine(root, dir + "/carrier") == "1") return "Up";
  return "Disconnected";
}

// Windows' LinkSpeed text. The kernel gives Mb/s, -1 (or a read error) without a link.
std::string linkSpeed(const std::filesystem::path& root, const std::string& dir) {
  auto mbps = readKernelNumber(root, dir + "/speed");
  if (!mbps || *mbps <= 0) return "";
  if (*mbps >= 1000) return format("%g Gbps", *mbps / 1000);
  return format("%g Mbps", *mbps);
}

// "AA-BB-CC-DD-EE-FF", the form Windows prints.
std::string macText(const std::filesystem::path& root, const std::string& dir) {
  std::string mac = readKernelLine(root, dir + "/address").value_or("");
  std::replace(mac.begin(), mac.end(), ':', '-');
  std::transform(mac.begin(), mac.end(), mac.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  return mac;
}

std::string mediaType(const std::filesystem::path& root, const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::exists(root / dir / "wireless", ec) ||
      std::filesystem::exists(root / dir / "phy80211", ec))
    return "Native 802.11";
  if (readKernelNumber(root, dir + "/type") == kEthernetType) return "802.3";
  return "";
}

// Windows' InterfaceDescription names the hardware; here it is the device's ids and driver.
// An interface without a device behind it (bridge, tunnel, veth) is "Virtual".
std::string description(const std::filesystem::path& root, const std::string& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(root / dir / "device", ec)) return "Virtual";
  DeviceIdentity id = deviceIdentity(root, dir + "/device");
  if (id.name.empty() || id.name == id.driver) return id.driver;
  if (id.driver.empty()) return id.name;
  return id.name + " (" + id.driver + ")";
}

}  // namespace

std::vector<NetAdapter> collectNetAdaptersLinux(const std::filesystem::path& root) {
  std::vector<NetAdapter> adapters;
  for (const auto& name : kernelFolderEntries(root, "sys/class/net")) {
    const std::string dir = "sys/class/net/" + name;
    // Not every entry is an interface: the bonding driver adds a "bonding_masters" file.
    std::error_code ec;
    if (!std::filesystem::is_directory(root / dir, ec)) continue;
    // Loopback is ARPHRD_LOOPBACK (772) whatever it is called.
    if (name == "lo" || readKernelNumber(root, dir + "/type") == 772) continue;
    adapters.push_back(NetAdapter{.name = name,
                                  .desc = description(root, dir),
                                  .state = adapterState(root, dir),
                                  .speed = linkSpeed(root, dir),
                                  .mac = macText(root, dir),
                                  .type = mediaType(root, dir)});
  }
  return adapters;
}

}  // namespace tarvo
