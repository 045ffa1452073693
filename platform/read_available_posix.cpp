#include "platform/read_available.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace tarvo {

Result<void> readAvailable(const std::filesystem::path& path,
                           std::chrono::steady_clock::time_point deadline,
                           const OutputChunks& onChunk) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return posixFailure("open", path.native());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // The log device refuses a buffer smaller than its record; a record holds at most 8 KiB of
  // text and dictionary.
  char buf[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      onChunk(std::string_view(buf, static_cast<size_t>(got)));
      continue;
    }
    if (got == 0 || errno == EAGAIN) return {};
    // EPIPE: the ring wrapped past the record we were at; the next read goes on from the oldest.
    if (errno == EINTR || errno == EPIPE) continue;
    return posixFailure("read", path.native());
  }
  return {};
}

}  // namespace tarvo
