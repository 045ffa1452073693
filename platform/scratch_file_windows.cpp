#include <windows.h>

#include <algorithm>

#include "platform/scratch_file.h"
#include "platform/windows_text.h"

namespace tarvo {
namespace {

constexpr int kCreateAttempts = 64;
// ReadFile and WriteFile take a 32-bit length; larger transfers go in pieces.
constexpr size_t kMaxTransfer = 1u << 30;

HANDLE native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A failed call on the file at `file`. The code is read before the path's text is built: that
// conversion allocates and could change it.
[[nodiscard]] std::unexpected<Error> fileFailure(std::string_view call,
                                                 const std::filesystem::path& file,
                                                 DWORD code = GetLastError()) {
  return windowsFailure(call, file.string(), code);
}

OVERLAPPED at(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

}  // namespace

Result<ScratchFile> ScratchFile::create(const std::filesystem::path& dir, std::string_view prefix,
                                        std::string_view suffix, NameSource randomPart) {
  if (!randomPart) randomPart = randomNamePart;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::filesystem::path path = dir / (std::string(prefix) + randomPart() + std::string(suffix));
    // CREATE_NEW never opens an existing file. Delete-on-close makes the system remove the
    // file when the last handle closes, also when the process is killed; FILE_SHARE_DELETE
    // lets other programs (a virus scanner) open it without blocking that removal.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
      return fileFailure("CreateFile", path, err);
    }
    ScratchFile file;
    file.handle_ = reinterpret_cast<intptr_t>(h);
    file.path_ = std::move(path);
    return file;
  }
  return fail("CreateFile " + (dir / (std::string(prefix) + "*" + std::string(suffix))).string() +
              ": no free name after " + std::to_string(kCreateAttempts) + " attempts");
}

Result<void> ScratchFile::setLength(uint64_t bytes) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFileInformationByHandle(native(handle_), FileEndOfFileInfo, &info, sizeof info))
    return fileFailure("SetFileInformationByHandle", path_);
  return {};
}

Result<size_t> ScratchFile::readAt(std::span<std::byte> out, uint64_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    // The OVERLAPPED offset positions a synchronous read without moving a file pointer.
    OVERLAPPED ov = at(offset + done);
    DWORD want = static_cast<DWORD>(std::min(out.size() - done, kMaxTransfer));
    DWORD got = 0;
    if (!ReadFile(native(handle_), out.data() + done, want, &got, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return fileFailure("ReadFile", path_, err);
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

Result<void> ScratchFile::writeAt(std::span<const std::byte> data, uint64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    OVERLAPPED ov = at(offset + done);
    DWORD want = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
    DWORD put = 0;
    if (!WriteFile(native(handle_), data.data() + done, want, &put, &ov))
      return fileFailure("WriteFile", path_);
    if (put == 0) return fail("WriteFile " + path_.string() + ": nothing written");
    done += put;
  }
  return {};
}

Result<void> ScratchFile::flush() {
  if (!FlushFileBuffers(native(handle_))) return fileFailure("FlushFileBuffers", path_);
  return {};
}

void ScratchFile::close() {
  if (handle_ == kClosed) return;
  CloseHandle(native(std::exchange(handle_, kClosed)));
}

}  // namespace tarvo
