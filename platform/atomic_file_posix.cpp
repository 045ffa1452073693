/*
 * POSIX side of folder creation and atomic replacement. A write goes through open, write, fsync,
 * close and rename in that order, and `result` carries the first failure past the remaining steps
 * to the cleanup. The fsync must come before the rename, or a crash could leave the target's name
 * on data that never reached the disk.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/text_format.h"
#include "platform/atomic_file.h"
#include "platform/system_info.h"

namespace tarvo {
namespace {

std::string randomSuffix() {
  std::array<unsigned char, 6> bytes{};
  // Without random bytes the process id serves as the suffix, which is still all digits, so the
  // stale sweep recognises it.
  if (!cryptoRandom(bytes)) return format("%ld", static_cast<long>(getpid()));
  std::string out;
  for (unsigned char b : bytes) out += format("%02x", b);
  return out;
}

[[nodiscard]] Result<void> writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixFailure("write", path);
    }
    // write may take fewer bytes than asked, so the loop drops what was taken and offers the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> createDirectories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    // For "a/b" this tries "a", then "a/b"; EEXIST lets existing parents, or one another process
    // has just made, pass.
    if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST)
      return posixFailure("mkdir", built.native());
  }
  return {};
}

Result<void> writeFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                             FileAccess access) {
  std::string tmp = target.string() + ".tmp-" + randomSuffix();
  const mode_t mode = access == FileAccess::ownerOnly ? 0600 : 0644;
  // O_EXCL makes a name that already exists an error, so another writer's temporary file is never
  // truncated or shared.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return posixFailure("open", tmp);

  Result<void> result = writeAll(fd, bytes, tmp);
  if (result && ::fsync(fd) != 0) result = posixFailure("fsync", tmp);
  // The descriptor is closed even after a failure, but a close error counts only when nothing
  // failed earlier.
  if (::close(fd) != 0 && result) result = posixFailure("close", tmp);
  if (result && ::rename(tmp.c_str(), target.c_str()) != 0)
    result = posixFailure("rename", target.native());
  if (!result) {
    ::unlink(tmp.c_str());
    return result;
  }
  // Make the rename itself durable.
  int dirFd = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

}  // namespace tarvo
