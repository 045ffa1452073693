// <windows.h> must come before the other Windows headers.
#include <windows.h>

#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/system_info.h"
#include "platform/windows_text.h"

namespace tarvo {

Result<void> cryptoRandom(std::span<unsigned char> out) {
  // The null algorithm handle is valid only together with the flag that selects the system's
  // preferred generator.
  NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Negative NTSTATUS values are warnings and errors; zero and above mean success.
  if (status < 0) return fail("BCryptGenRandom failed");
  return {};
}

Result<std::filesystem::path> configDir() {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
  if (FAILED(hr) || path == nullptr) {
    // The shell allocates the string and the caller must free it, also when the call fails.
    if (path) CoTaskMemFree(path);
    return fail("the roaming application-data folder is not available");
  }
  // The path copies the text, so the shell's buffer can be freed right after.
  std::filesystem::path result{path};
  CoTaskMemFree(path);
  return result;
}

std::string hostname() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 256] = {};
  DWORD size = static_cast<DWORD>(std::size(buf));
  // size goes in as the buffer's capacity and comes back as the name's length without the
  // terminator.
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &size)) return {};
  return toUtf8(std::wstring_view(buf, size));
}

bool runsOnWindows() { return true; }

bool runsAsRoot() { return false; }

}  // namespace tarvo
