#include "probes/linux/edid.h"

#include <cmath>

#include "base/text_format.h"

namespace tarvo {
namespace {

constexpr std::string_view kHeader("\x00\xff\xff\xff\xff\xff\xff\x00", 8);
// The four 18-byte descriptors of the base block.
constexpr size_t kDescriptors[] = {54, 72, 90, 108};

unsigned byteAt(std::string_view b, size_t i) { return static_cast<unsigned char>(b[i]); }

// Descriptor text: up to 13 bytes, ended by a line feed and padded with blanks.
std::string descriptorText(std::string_view d) {
  std::string text(d.substr(5, 13));
  if (auto lf = text.find('\n'); lf != std::string::npos) text.resize(lf);
  return trimSpace(text);
}

}  // namespace

std::optional<Edid> parseEdid(std::string_view b) {
  if (b.size() < 128 || !b.starts_with(kHeader)) return std::nullopt;
  Edid edid;
  bool timingSeen = false;
  for (size_t at : kDescriptors) {
    std::string_view d = b.substr(at, 18);
    unsigned pixelClock = byteAt(d, 0) | byteAt(d, 1) << 8;  // units of 10 kHz
    if (pixelClock != 0) {
      // Only the first detailed timing is the preferred mode.
      if (timingSeen) continue;
      timingSeen = true;
      unsigned hActive = byteAt(d, 2) | (byteAt(d, 4) >> 4) << 8;
      unsigned hBlank = byteAt(d, 3) | (byteAt(d, 4) & 0x0f) << 8;
      unsigned vActive = byteAt(d, 5) | (byteAt(d, 7) >> 4) << 8;
      unsigned vBlank = byteAt(d, 6) | (byteAt(d, 7) & 0x0f) << 8;
      edid.width = hActive;
      edid.height = vActive;
      double total = double(hActive + hBlank) * double(vActive + vBlank);
      if (total > 0) edid.refreshHz = std::round(pixelClock * 10000.0 / total);
    } else if (byteAt(d, 3) == 0xfc && edid.monitorName.empty()) {
      edid.monitorName = descriptorText(d);
    }
  }
  return edid;
}

}  // namespace tarvo
