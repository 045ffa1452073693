#include "probes/linux/smbios.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/text_format.h"
#include "probes/linux/kernel_files.h"

namespace tarvo {
namespace {

unsigned byteAt(std::string_view raw, size_t at) {
  return at < raw.size() ? static_cast<unsigned char>(raw[at]) : 0;
}
uint32_t wordAt(std::string_view raw, size_t at) {
  return byteAt(raw, at) | byteAt(raw, at + 1) << 8;
}
uint32_t dwordAt(std::string_view raw, size_t at) {
  return wordAt(raw, at) | wordAt(raw, at + 2) << 16;
}

// The formatted area's own length, from its header.
size_t formattedLength(std::string_view raw) { return byteAt(raw, 1); }

// A field of the formatted area exists only when the structure is long enough for it (older
// SMBIOS versions have shorter structures).
bool has(std::string_view raw, size_t at, size_t width) {
  return at + width <= formattedLength(raw) && at + width <= raw.size();
}

// Instance folders of one structure type ("17-0", "17-1", ... "17-10") in instance order.
std::vector<std::string> instances(const std::filesystem::path& root, int type) {
  const std::string prefix = std::to_string(type) + "-";
  std::vector<std::pair<int, std::string>> found;
  for (auto& name : kernelFolderEntries(root, "sys/firmware/dmi/entries")) {
    if (!name.starts_with(prefix)) continue;
    int n = 0;
    auto [end, ec] = std::from_chars(name.data() + prefix.size(), name.data() + name.size(), n);
    if (ec == std::errc{} && end == name.data() + name.size()) found.emplace_back(n, name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [n, name] : found) names.push_back("sys/firmware/dmi/entries/" + name + "/raw");
  return names;
}

// Memory device size in bytes; 0 for an empty slot, nothing when the firmware does not know.
std::optional<double> moduleBytes(std::string_view raw) {
  if (!has(raw, 0x0c, 2)) return std::nullopt;
  uint32_t size = wordAt(raw, 0x0c);
  if (size == 0) return 0.0;
  if (size == 0xffff) return std::nullopt;
  if (size == 0x7fff) {
    // 32 GiB and more: the extended size, in MiB.
    if (!has(raw, 0x1c, 4)) return std::nullopt;
    return double(dwordAt(raw, 0x1c) & 0x7fffffff) * 1024 * 1024;
  }
  // Bit 15 set: the rest counts KiB, otherwise MiB.
  return (size & 0x8000) ? double(size & 0x7fff) * 1024 : double(size) * 1024 * 1024;
}

// The rated speed in MT/s (what Windows calls Speed, in "MHz"); 0 when unknown.
uint32_t moduleSpeed(std::string_view raw) {
  if (!has(raw, 0x15, 2)) return 0;
  uint32_t speed = wordAt(raw, 0x15);
  if (speed == 0xffff && has(raw, 0x54, 4)) return dwordAt(raw, 0x54);
  return speed == 0xffff ? 0 : speed;
}

}  // namespace

std::string smbiosString(std::string_view raw, unsigned index) {
  if (index == 0) return "";
  size_t at = formattedLength(raw);
  for (unsigned i = 1; at < raw.size(); ++i) {
    size_t end = raw.find('\0', at);
    if (end == std::string_view::npos) end = raw.size();
    // An empty string ends the set.
    if (end == at) return "";
    if (i == index) return trimSpace(std::string(raw.substr(at, end - at)));
    at = end + 1;
  }
  return "";
}

std::string processorSocket(const std::filesystem::path& root) {
  for (const auto& rel : instances(root, 4)) {
    auto raw = readKernelFile(root, rel);
    if (raw && has(*raw, 0x04, 1)) return smbiosString(*raw, byteAt(*raw, 0x04));
  }
  return "";
}

std::vector<std::string> memoryModules(const std::filesystem::path& root) {
  std::vector<std::string> modules;
  for (const auto& rel : instances(root, 17)) {
    auto raw = readKernelFile(root, rel);
    if (!raw || byteAt(*raw, 0) != 17) continue;
    auto bytes = moduleBytes(*raw);
    if (bytes == 0.0) continue;  // an empty slot
    std::vector<std::string> parts;
    if (has(*raw, 0x17, 1)) parts.push_back(smbiosString(*raw, byteAt(*raw, 0x17)));
    if (has(*raw, 0x1a, 1)) parts.push_back(smbiosString(*raw, byteAt(*raw, 0x1a)));
    // [math]::Round(Capacity/1GB,0).
    if (bytes) parts.push_back(format("%.0fGB", std::round(*bytes / (1024.0 * 1024 * 1024))));
    if (uint32_t speed = moduleSpeed(*raw)) parts.push_back(format("%uMHz", speed));
    if (has(*raw, 0x10, 1)) parts.push_back(smbiosString(*raw, byteAt(*raw, 0x10)));
    std::string text;
    for (const auto& part : parts) {
      if (part.empty()) continue;
      if (!text.empty()) text += ' ';
      text += part;
    }
    modules.push_back(text);
  }
  return modules;
}

}  // namespace tarvo
