#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// What an EDID base block (VESA E-EDID 1.3/1.4, the connector's "edid" file in sysfs) says
// about a monitor.
struct Edid {
  std::string monitorName;  // the monitor-name descriptor (tag 0xFC); "" when it has none
  // The preferred mode: the first detailed timing descriptor. 0 when the block has none.
  int64_t width = 0;
  int64_t height = 0;
  double refreshHz = 0;  // pixel clock / (horizontal total x vertical total), whole hertz
};

// Nothing when the bytes are not an EDID base block (too short, wrong header). The checksum is
// not enforced: panels with a bad one are common, and the kernel passes them on as they are.
std::optional<Edid> parseEdid(std::string_view bytes);

}  // namespace tarvo
