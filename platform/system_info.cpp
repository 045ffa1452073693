/*
 * Finds the temporary folder and names the platform. temporaryFolder reports why there is none,
 * while tempDir drops that reason and falls back to the current directory.
 */
#include "platform/system_info.h"

#include <system_error>

namespace tarvo {

std::filesystem::path tempDir() {
  auto dir = temporaryFolder();
  return dir ? *dir : std::filesystem::path{"."};
}

Result<std::filesystem::path> temporaryFolder() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return fail("no usable temporary folder: " + ec.message());
  if (dir.empty()) return fail("no usable temporary folder: the system names none");
  return dir;
}

// The preprocessor picks both parts, so the text tells what the build targets: an amd64 build run
// under emulation still says amd64.
std::string platformName() {
#if defined(__aarch64__) || defined(_M_ARM64)
  const char* arch = "arm64";
#else
  const char* arch = "amd64";
#endif
#if defined(_WIN32)
  return std::string("Windows ") + arch;
#elif defined(__APPLE__)
  return std::string("macOS ") + arch;
#else
  return std::string("Linux ") + arch;
#endif
}

}  // namespace tarvo
