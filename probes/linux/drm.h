#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "probes/linux/device_names.h"

namespace tarvo {

// The graphics devices: one card per "cardN" entry of /sys/class/drm (connectors, render nodes
// and the "version" file are not cards), each with its connected connectors, then every PCI
// display controller (class 0x03) that no DRM driver drives (a GPU handed to a virtual machine
// through vfio-pci, or one whose driver is missing), named by its PCI address and without
// displays.

struct DrmDisplay {
  std::string connector;  // "card0-eDP-1"
  bool internal = false;  // a built-in panel (eDP, LVDS, DSI)
  // The first line of "modes", which the kernel lists preferred mode first; the EDID's
  // preferred size when the list is empty. 0 when neither says.
  int64_t width = 0;
  int64_t height = 0;
  // The EDID's preferred timing, only when it is the mode above; sysfs itself gives no rate.
  double refreshHz = 0;
  std::string monitorName;  // the EDID's name descriptor, "" when it has none
};

struct DrmCard {
  std::string name;                  // "card0", or the PCI address of a card without DRM
  DeviceIdentity device;             // vendor and name from the ids
  std::string driver;                // the bound driver, and the module's version where it has one
  double memoryMB = 0;               // dedicated video memory where the driver reports it (amdgpu)
  std::vector<DrmDisplay> displays;  // connected connectors, built-in panels first
};

// DRM cards in number order, then the other display controllers in address order; empty when
// neither /sys/class/drm nor /sys/bus/pci/devices can be read.
std::vector<DrmCard> drmCards(const std::filesystem::path& root);

// Every connected display of every card, built-in panels first (they are the primary display
// on a laptop), then in card and connector order.
std::vector<DrmDisplay> connectedDisplays(const std::vector<DrmCard>& cards);

}  // namespace tarvo
