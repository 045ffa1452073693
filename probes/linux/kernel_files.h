#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// Reading the kernel's pseudo-files under a root folder. Every reader takes the path relative
// to the root ("proc/meminfo", "sys/class/net"), so tests point the collectors at a fixture tree.

// The whole file, or nothing when it cannot be read (missing, denied, a folder). Pseudo-files
// report size 0, so this reads until the end rather than trusting the size; `limit` bounds it.
std::optional<std::string> readKernelFile(const std::filesystem::path& root, std::string_view rel,
                                          size_t limit = 1 << 20);
// The file's first line without surrounding white space, or nothing when it cannot be read.
// The line ends at a NUL byte too: device-tree strings carry one, and some firmware pads its
// DMI strings with them.
std::optional<std::string> readKernelLine(const std::filesystem::path& root, std::string_view rel);
// The file's text read as a decimal number, or nothing.
std::optional<double> readKernelNumber(const std::filesystem::path& root, std::string_view rel);
// The names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> kernelFolderEntries(const std::filesystem::path& root,
                                             std::string_view rel);
// Where a symbolic link points, as the link's own text ("../devices/pci0000:00/..."); nothing
// when `rel` is not a link. Sysfs tells a device's bus only through such paths.
std::optional<std::string> kernelLinkTarget(const std::filesystem::path& root,
                                            std::string_view rel);
// The lines of a text, without their line feeds; a final line feed ends the last line.
std::vector<std::string_view> textLines(std::string_view text);
// "KEY=value" lines (os-release, uevent): the value of `key`, unquoted; nothing when absent.
std::optional<std::string> keyValue(std::string_view text, std::string_view key);
// "Key:   value" lines (/proc/meminfo, /proc/cpuinfo): the first value of `key`, trimmed.
std::optional<std::string> colonValue(std::string_view text, std::string_view key);

// Text from the kernel or the firmware made fit to show: cut at the first NUL byte, other
// control characters dropped, blanks removed at both ends.
std::string cleanText(std::string_view text);
// An identity string from the firmware (DMI vendor, product, board): cleaned, and empty when it
// is one of the placeholders boards ship with ("To be filled by O.E.M.", "Default string",
// "System Product Name", "O.E.M.", "Not Specified" and their kin), which name nothing.
std::string firmwareText(std::string_view text);

}  // namespace tarvo
