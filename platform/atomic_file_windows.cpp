/*
 * Windows side of folder creation and atomic replacement. The bytes are written to a new file
 * beside the target, flushed and closed, and only then moved over it. `result` holds the first
 * failure, which skips the later steps and leads to the temporary file's deletion.
 */
#include <windows.h>

#include <array>
#include <chrono>
#include <thread>

#include "base/text_format.h"
#include "platform/atomic_file.h"
#include "platform/system_info.h"
#include "platform/windows_text.h"

namespace tarvo {
namespace {

std::string randomSuffix() {
  std::array<unsigned char, 6> bytes{};
  // The process id stands in when no random bytes are available; it is printed in digits, a form
  // the stale sweep accepts.
  if (!cryptoRandom(bytes)) return format("%lu", GetCurrentProcessId());
  std::string out;
  for (unsigned char b : bytes) out += format("%02x", b);
  return out;
}

}  // namespace

Result<void> createDirectories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("create " + dir.string() + ": " + ec.message());
  return {};
}

Result<void> writeFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                             FileAccess) {
  std::wstring tmp = target.wstring() + L".tmp-" + toWide(randomSuffix());
  // Share mode 0 keeps other programs from opening the file while it is written, and CREATE_NEW
  // fails if the name is already taken.
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();  // before toUtf8, which calls into the system again
    return windowsFailure("CreateFileW", toUtf8(tmp), err);
  }

  Result<void> result;
  while (result && !bytes.empty()) {
    // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
    // needs at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr))
      result = windowsFailure("WriteFile");
    else
      bytes.remove_prefix(written);
  }
  if (result && !FlushFileBuffers(h)) result = windowsFailure("FlushFileBuffers");
  // The handle must be closed before the move, because a file opened without sharing cannot be
  // renamed by its path.
  CloseHandle(h);

  if (result) {
    // A virus scanner or indexer can hold the target open for a moment; retry briefly.
    std::wstring dest = target.wstring();
    // At most five attempts with four pauses of 50 ms, so a target that stays locked costs about
    // 200 ms before the error is returned. Errors other than access denied or a sharing violation
    // end the loop at once.
    for (int attempt = 0;; ++attempt) {
      if (MoveFileExW(tmp.c_str(), dest.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        break;
      DWORD err = GetLastError();
      if (attempt == 4 || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION)) {
        result = windowsFailure("MoveFileExW", err);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!result) DeleteFileW(tmp.c_str());
  return result;
}

}  // namespace tarvo
