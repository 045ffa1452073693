#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"

namespace tarvo {

std::optional<int> stderrTerminalColumns() {
  if (!isatty(STDERR_FILENO)) return std::nullopt;
  winsize size{};
  // A terminal that does not say its width is taken to be the classic 80 columns.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

void setBinaryStdout() {}

void useUtf8Console() {}

}  // namespace tarvo
