/*
 * Implements the scratch file on plain descriptors. Creation tries names until one is free,
 * removes the name from the directory and hands the descriptor to the returned object. From then
 * on reads, writes, resizing and syncing go through that descriptor, and the stored path only
 * serves error messages and path(). Reads and writes carry their own offset, so they neither use
 * nor move a shared file position.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/scratch_file.h"

namespace tarvo {
namespace {

constexpr int kCreateAttempts = 64;

int fd(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

// O_EXCL makes the check for an existing name and the creation one atomic step, so two processes
// picking the same name cannot end up sharing a file.
Result<ScratchFile> ScratchFile::create(const std::filesystem::path& dir, std::string_view prefix,
                                        std::string_view suffix, NameSource randomPart) {
  if (!randomPart) randomPart = randomNamePart;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::filesystem::path path = dir / (std::string(prefix) + randomPart() + std::string(suffix));
    int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f < 0) {
      // Only a taken name or an interrupted call is worth another attempt; both use up one of the
      // 64. Other errors, such as a missing directory, would just repeat.
      if (errno == EEXIST || errno == EINTR) continue;
      return posixFailure("open", path.native());
    }
    // Remove the name at once so that even a killed agent leaves nothing behind.
    ::unlink(path.c_str());
    ScratchFile file;
    file.handle_ = f;
    file.path_ = std::move(path);
    return file;
  }
  return fail("open " + (dir / (std::string(prefix) + "*" + std::string(suffix))).string() +
              ": no free name after " + std::to_string(kCreateAttempts) + " attempts");
}

Result<void> ScratchFile::setLength(uint64_t bytes) {
  if (::ftruncate(fd(handle_), static_cast<off_t>(bytes)) != 0)
    return posixFailure("truncate", path_.native());
  return {};
}

Result<size_t> ScratchFile::readAt(std::span<std::byte> out, uint64_t offset) {
  size_t done = 0;
  while (done < out.size()) {
    // A single call may deliver less than asked, so buffer position and file offset advance
    // together by what has arrived: after 100 of 300 bytes, the next call asks for 200 at offset +
    // 100.
    ssize_t n = ::pread(fd(handle_), out.data() + done, out.size() - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixFailure("read", path_.native());
    }
    if (n == 0) break;  // end of file
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<void> ScratchFile::writeAt(std::span<const std::byte> data, uint64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd(handle_), data.data() + done, data.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixFailure("write", path_.native());
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<void> ScratchFile::flush() {
  if (::fsync(fd(handle_)) != 0) return posixFailure("sync", path_.native());
  return {};
}

void ScratchFile::close() {
  // The handle is set to kClosed as it is passed on, so a second close cannot hit a descriptor
  // number that has been reused meanwhile.
  if (handle_ == kClosed) return;
  ::close(fd(std::exchange(handle_, kClosed)));
}

}  // namespace tarvo
