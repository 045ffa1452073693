/*
 * Reads single /proc/meminfo fields as bytes and gives two of them as whole mebibytes, 0 standing
 * for a figure that could not be read.
 */
#include "probes/linux/memory.h"

#include <charconv>
#include <cmath>

#include "probes/linux/collectors.h"
#include "probes/linux/kernel_files.h"

namespace tarvo {

std::optional<double> meminfoBytes(const std::filesystem::path& root, const char* field) {
  auto text = readKernelFile(root, "proc/meminfo");
  if (!text) return std::nullopt;
  auto value = colonValue(*text, field);  // "16076468 kB"
  if (!value) return std::nullopt;
  double kib = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), kib);
  // A field without the unit, such as HugePages_Total, is a plain count and gives nothing.
  if (ec != std::errc{} || std::string_view(end, value->data() + value->size()) != " kB")
    return std::nullopt;
  // "16076468 kB" becomes 16462303232 bytes, later rounded to 15700 MB.
  return kib * 1024;
}

double availableRAMMBLinux(const std::filesystem::path& root) {
  return std::round(meminfoBytes(root, "MemAvailable").value_or(0) / (1024.0 * 1024.0));
}

double totalRAMMBLinux(const std::filesystem::path& root) {
  return std::round(meminfoBytes(root, "MemTotal").value_or(0) / (1024.0 * 1024.0));
}

}  // namespace tarvo
