#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace tarvo {

std::optional<int> stderrTerminalColumns() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // Only a console has a console mode; a pipe or a file has none.
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode))
    return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(err, &info)) return 80;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

void setBinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

namespace {
UINT consoleCodePageBefore = 0;
}

void useUtf8Console() {
  // The code page belongs to the console, which outlives this process: the user's own is put
  // back when the program ends normally.
  consoleCodePageBefore = GetConsoleOutputCP();
  if (consoleCodePageBefore == 0 || consoleCodePageBefore == CP_UTF8) return;
  if (SetConsoleOutputCP(CP_UTF8)) std::atexit([] { SetConsoleOutputCP(consoleCodePageBefore); });
}

}  // namespace tarvo
