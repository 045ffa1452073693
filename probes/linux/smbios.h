#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// The firmware's SMBIOS tables as the kernel exports them, one structure per
// /sys/firmware/dmi/entries/<type>-<instance>/raw (formatted area, then the string set). The
// files are readable by root only; for anyone else these give "" and an empty list.

// The socket designation of the first processor (type 4), "" when unknown.
std::string processorSocket(const std::filesystem::path& root);

// One text per populated memory device (type 17), in instance order, in the shape of the
// Windows inventory: "Manufacturer PartNumber 16GB 3200MHz DIMM A1". A part the firmware
// leaves out (no part number, an unknown speed) is left out of the text too.
std::vector<std::string> memoryModules(const std::filesystem::path& root);

// The string that a formatted-area byte refers to (1-based, 0 for none), trimmed of the blanks
// firmware pads part numbers with; "" when the index is out of range.
std::string smbiosString(std::string_view raw, unsigned index);

}  // namespace tarvo
