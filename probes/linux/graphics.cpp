#include "base/text_format.h"
#include "probes/linux/collectors.h"
#include "probes/linux/drm.h"
#include "probes/linux/kernel_files.h"

namespace tarvo {

DisplayInfo collectDisplayInfoLinux(const std::filesystem::path& root) {
  auto displays = connectedDisplays(drmCards(root));
  DisplayInfo info;
  if (displays.empty()) return info;
  const DrmDisplay& first = displays.front();
  info.width = first.width;
  info.height = first.height;
  info.refreshHz = first.refreshHz;
  // DRM's sysfs has no pixel format; the console frame buffer's depth is the one the kernel
  // states (32 for XRGB8888, what Windows also reports for a true-colour desktop).
  if (auto bpp = readKernelNumber(root, "sys/class/graphics/fb0/bits_per_pixel"); bpp && *bpp > 0)
    info.colorDepth = static_cast<int64_t>(*bpp);
  for (const auto& display : displays)
    if (!display.monitorName.empty()) info.monitors.push_back(display.monitorName);
  return info;
}

GPUInfo collectGPULinux(const std::filesystem::path& root) {
  const auto cards = drmCards(root);
  const DrmCard* card = cards.empty() ? nullptr : &cards.front();
  const DrmDisplay* display = card && !card->displays.empty() ? &card->displays.front() : nullptr;
  GPUInfo gpu;
  if (card) {
    gpu.name = card->device.name;
    gpu.vendor = card->device.vendor;
    gpu.driver = card->driver;
    gpu.memoryMB = card->memoryMB;
  }
  if (display) gpu.refreshHz = display->refreshHz;
  // Without a card or a mode the text is the bare "x" of the Windows query's interpolation.
  gpu.resolution = display && display->width > 0
                       ? format("%lldx%lld", static_cast<long long>(display->width),
                                static_cast<long long>(display->height))
                       : std::string(1, 'x');
  return gpu;
}

}  // namespace tarvo
