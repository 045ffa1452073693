#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

// A scratch file for positioned reads and writes through the operating system's file cache
// (nothing bypasses it). The file never outlives its owner, not even when the process is
// killed: on POSIX its name is removed as soon as it is created (the open descriptor keeps
// the data reachable); on Windows it is opened delete-on-close, so the system removes it when
// the last handle goes, which includes the end of the process. Not safe for concurrent use.
class ScratchFile {
 public:
  // Where the random part of a new name comes from; by default a cryptographic random number.
  using NameSource = std::function<std::string()>;

  // Creates a new file named prefix + <random> + suffix in `dir`. It never opens a file that
  // already exists: a taken name is retried with a fresh random part, a few dozen times.
  [[nodiscard]] static Result<ScratchFile> create(const std::filesystem::path& dir,
                                                  std::string_view prefix, std::string_view suffix,
                                                  NameSource randomPart = {});

  ScratchFile() = default;
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { close(); }

  bool isOpen() const { return handle_ != kClosed; }
  // The name the file was created under (on POSIX no longer present in the directory).
  const std::filesystem::path& path() const { return path_; }

  [[nodiscard]] Result<void> setLength(uint64_t bytes);
  // Reads up to out.size() bytes at `offset`; fewer only when the end of the file comes first
  // (which is not an error).
  [[nodiscard]] Result<size_t> readAt(std::span<std::byte> out, uint64_t offset);
  // Writes all of `data` at `offset`.
  [[nodiscard]] Result<void> writeAt(std::span<const std::byte> data, uint64_t offset);
  // Pushes written data through to stable storage (fsync, FlushFileBuffers).
  [[nodiscard]] Result<void> flush();
  // Closes the file, which removes it on Windows; errors are ignored. Safe to call twice.
  void close();

 private:
  static constexpr intptr_t kClosed = -1;  // also INVALID_HANDLE_VALUE
  intptr_t handle_ = kClosed;              // a descriptor on POSIX, a HANDLE on Windows
  std::filesystem::path path_;
};

// Default random part of scratch file names: a random unsigned 32-bit number in decimal.
std::string randomNamePart();

}  // namespace tarvo
