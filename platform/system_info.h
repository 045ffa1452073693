#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "base/error.h"

namespace tarvo {

// Fills the buffer from the operating system's cryptographic random source.
[[nodiscard]] Result<void> cryptoRandom(std::span<unsigned char> out);

// The user's configuration directory: the roaming application-data folder on Windows,
// $XDG_CONFIG_HOME or else $HOME/.config on POSIX. An error when none can be determined.
[[nodiscard]] Result<std::filesystem::path> configDir();

// The system's temporary-files directory, or "." when it has none that exists.
std::filesystem::path tempDir();

// The system's temporary-files directory; an error naming the reason when the environment
// names none, or one that does not exist or is not a directory.
[[nodiscard]] Result<std::filesystem::path> temporaryFolder();

// The computer's host name as the operating system gives it, or "" when that fails.
std::string hostname();

// "Windows amd64", "Linux amd64", "Linux arm64": the platform this build runs on.
std::string platformName();

// Whether this build runs on Windows.
bool runsOnWindows();

// Whether the process runs as root (effective user id 0); always false on Windows, which has
// administrators instead.
bool runsAsRoot();

}  // namespace tarvo
