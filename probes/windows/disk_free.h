#pragma once

#include <string>

namespace tarvo {

// The free space query for `path`: the path as a PowerShell single-quoted literal in $p, then
// the script that prints {"freeMb":N}. Any path yields a valid script.
std::string diskFreeScript(const std::string& path);

}  // namespace tarvo
