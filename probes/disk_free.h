#pragma once

#include <filesystem>
#include <string>

namespace tarvo {

// The PowerShell script that prints {"freeMb":N}, the free mebibytes of the drive holding
// `path`. The path goes into the script as a single-quoted literal with its quotes doubled,
// so any path yields a valid script.
std::string diskFreeScript(const std::string& path);

// Free mebibytes of the drive that holds `path`, rounded; 0 when the query fails.
double diskFreeMB(const std::string& path);

// The free space that bounds the storage test file: the query above, or, when it cannot
// answer (no PowerShell), the file system's own figure for `dir`; 0 when neither is known.
double volumeFreeMB(const std::filesystem::path& dir);

}  // namespace tarvo
