#pragma once

#include <filesystem>
#include <optional>

namespace tarvo {

// A /proc/meminfo field ("MemTotal", "MemAvailable") in bytes; nothing when the file or the
// field cannot be read (MemAvailable is missing before Linux 3.14).
std::optional<double> meminfoBytes(const std::filesystem::path& root, const char* field);

}  // namespace tarvo
