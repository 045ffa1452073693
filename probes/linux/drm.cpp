/*
 * Lists a machine's graphics devices and the screens connected to them. drmCards walks the DRM
 * card folders in number order, giving each its identity, driver, memory and connected displays,
 * then appends the PCI display functions that no DRM card stands for. Per display, the connector's
 * mode list is the first source of the size and the EDID supplies the rest. connectedDisplays
 * reads no files: it flattens the cards it is given into one list, internal panels first.
 */
#include "probes/linux/drm.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string>

#include "probes/linux/edid.h"
#include "probes/linux/kernel_files.h"

namespace tarvo {
namespace {

// Connector folders such as "card0-eDP-1" sit beside the cards and fail the digits test.
// cardNumber relies on this check, as it skips four characters unseen.
bool isCardName(const std::string& name) {
  return name.size() > 4 && name.starts_with("card") &&
         std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int cardNumber(const std::string& name) {
  int n = 0;
  std::from_chars(name.data() + 4, name.data() + name.size(), n);
  return n;
}

bool isInternalPanel(const std::string& connector) {
  for (const char* kind : {"-eDP-", "-LVDS-", "-DSI-"})
    if (connector.find(kind) != std::string::npos) return true;
  return false;
}

// "1920x1200" (or "1920x1080i" for an interlaced mode).
void parseMode(const std::string& mode, int64_t& width, int64_t& height) {
  // Parsed into locals so that a malformed line leaves both outputs untouched; readDisplay takes a
  // width still at 0 as its cue to use the EDID. For "1920x1080i" the second parse stops at the
  // "i" and gives 1080.
  int64_t w = 0, h = 0;
  const char* end = mode.data() + mode.size();
  auto [afterW, ecW] = std::from_chars(mode.data(), end, w);
  if (ecW != std::errc{} || afterW == end || *afterW != 'x') return;
  auto [afterH, ecH] = std::from_chars(afterW + 1, end, h);
  if (ecH != std::errc{}) return;
  width = w;
  height = h;
}

DrmDisplay readDisplay(const std::filesystem::path& root, const std::string& dir,
                       const std::string& connector) {
  DrmDisplay display;
  display.connector = connector;
  display.internal = isInternalPanel(connector);
  if (auto first = readKernelLine(root, dir + "/modes"))
    parseMode(*first, display.width, display.height);
  std::optional<Edid> edid;
  if (auto bytes = readKernelFile(root, dir + "/edid")) edid = parseEdid(*bytes);
  if (!edid) return display;
  display.monitorName = edid->monitorName;
  if (display.width == 0) {
    display.width = edid->width;
    display.height = edid->height;
  }
  // The EDID's refresh rate belongs to its own mode, so it is taken only when the sizes agree; a
  // 1920x1080 mode on a 2560x1440 EDID leaves the rate at its default.
  if (edid->width == display.width && edid->height == display.height)
    display.refreshHz = edid->refreshHz;
  return display;
}

}  // namespace

std::vector<DrmCard> drmCards(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (auto& entry : kernelFolderEntries(root, "sys/class/drm"))
    if (isCardName(entry)) names.push_back(entry);
  // By number, because as text "card10" would come before "card2".
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return cardNumber(a) < cardNumber(b); });

  std::vector<DrmCard> cards;
  for (const auto& name : names) {
    const std::string dir = "sys/class/drm/" + name;
    DrmCard card;
    card.name = name;
    card.device = deviceIdentity(root, dir + "/device");
    card.driver = card.device.driver;
    if (!card.driver.empty()) {
      // Module folders use "_" where driver names may use "-" ("bochs-drm").
      std::string module = card.driver;
      std::replace(module.begin(), module.end(), '-', '_');
      if (auto version = readKernelLine(root, "sys/module/" + module + "/version");
          version && !version->empty())
        card.driver += " " + *version;
    }
    if (auto vram = readKernelNumber(root, dir + "/device/mem_info_vram_total"))
      card.memoryMB = std::round(*vram / (1024.0 * 1024.0));

    for (auto& entry : kernelFolderEntries(root, dir)) {
      // The dash keeps card1 from matching "card10-..." and skips the card's plain attributes.
      if (!entry.starts_with(name + "-")) continue;
      if (readKernelLine(root, dir + "/" + entry + "/status") != "connected") continue;
      card.displays.push_back(readDisplay(root, dir + "/" + entry, entry));
    }
    std::stable_partition(card.displays.begin(), card.displays.end(),
                          [](const DrmDisplay& d) { return d.internal; });
    cards.push_back(std::move(card));
  }

  // The PCI functions the DRM cards above stand for, by the address their device link ends in.
  std::set<std::string> drmAddresses;
  // A link ending in "0000:00:02.0" yields that address, the same form as the folder names below,
  // so a GPU already listed is not added twice.
  for (const auto& name : names)
    if (auto link = kernelLinkTarget(root, "sys/class/drm/" + name + "/device"))
      drmAddresses.insert(std::filesystem::path(*link).filename().string());
  for (const auto& address : kernelFolderEntries(root, "sys/bus/pci/devices")) {
    const std::string dir = "sys/bus/pci/devices/" + address;
    auto pciClass = readKernelLine(root, dir + "/class");  // "0x030000": display, VGA
    if (!pciClass || !pciClass->starts_with("0x03") || drmAddresses.contains(address)) continue;
    DrmCard card;
    card.name = address;
    card.device = deviceIdentity(root, dir);
    card.driver = card.device.driver;
    cards.push_back(std::move(card));
  }
  return cards;
}

std::vector<DrmDisplay> connectedDisplays(const std::vector<DrmCard>& cards) {
  std::vector<DrmDisplay> all;
  for (const auto& card : cards) all.insert(all.end(), card.displays.begin(), card.displays.end());
  // Partitioned again because drmCards ordered displays only within each card: HDMI on card0 would
  // otherwise precede eDP on card1.
  std::stable_partition(all.begin(), all.end(), [](const DrmDisplay& d) { return d.internal; });
  return all;
}

}  // namespace tarvo
