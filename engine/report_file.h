#pragma once

#include <filesystem>

#include "base/error.h"

namespace tarvo {

// The folder a report is saved in, from the user's configuration folder and the system's
// temporary folder as the platform gave them (or why it could not): "TarvoPC" in the first
// that is an absolute path. A relative one would put the report wherever the agent was
// started from, so with neither the save fails and says why.
[[nodiscard]] Result<std::filesystem::path> reportFolder(
    const Result<std::filesystem::path>& configFolder,
    const Result<std::filesystem::path>& temporaryFolder);

// The folder this machine's reports are saved in: reportFolder() of the platform's folders.
[[nodiscard]] Result<std::filesystem::path> machineReportFolder();

}  // namespace tarvo
