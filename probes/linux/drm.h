#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "probes/linux/device_names.h"

namespace tarvo {

// The graphics devices of /sys/class/drm: one card per "cardN" entry (connectors, render nodes
// and the "version" file are not cards), each with its connected connectors.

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
  std::string name;                  // "card0"
  DeviceIdentity device;             // vendor and name from the ids
  std::string driver;                // the bound driver, and the module's version where it has one
  double memoryMB = 0;               // dedicated video memory where the driver reports it (amdgpu)
  std::vector<DrmDisplay> displays;  // connected connectors, built-in panels first
};

// Cards in number order; empty when /sys/class/drm cannot be read.
std::vector<DrmCard> drmCards(const std::filesystem::path& root);

// Every connected display of every card, built-in panels first (they are the primary display
// on a laptop), then in card and connector order.
std::vector<DrmDisplay> connectedDisplays(const std::vector<DrmCard>& cards);

}  // namespace tarvo
