#include <windows.h>

#include "platform/signals.h"

namespace tarvo {
namespace {

std::function<void()>* stopCallback = nullptr;
HANDLE shutdownDone = nullptr;  // manual-reset event set by stopSignalsDone

BOOL WINAPI consoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      (*stopCallback)();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      (*stopCallback)();
      // Windows ends the process once this returns (and after about 5 s in any case), so
      // hold it until main has cancelled the scan and shut the server down.
      WaitForSingleObject(shutdownDone, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void installStopSignals(std::function<void()> onStop) {
  stopCallback = new std::function<void()>(std::move(onStop));  // lives as long as the process
  shutdownDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(consoleHandler, TRUE);
}

void stopSignalsDone() {
  if (shutdownDone) SetEvent(shutdownDone);
}

}  // namespace tarvo
