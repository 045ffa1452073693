#include <cstdio>

#include "agent/commands.h"

namespace tarvo {

// The machine's earlier reports are not read back by this build yet; the word is reserved so
// that scripts get a clear answer rather than "unknown command".
int historyCommand(const CommandContext&) {
  std::fputs("tarvo-deep-scan: history is not available in this build\n", stderr);
  return 1;
}

}  // namespace tarvo
