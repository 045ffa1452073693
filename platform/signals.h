#pragma once

#include <functional>

namespace tarvo {

// The console's stop notifications: Ctrl+C and Ctrl+Break, the console window being closed,
// log-off and shutdown on Windows; SIGINT and SIGTERM on POSIX.
//
// installStopSignals must be called first in main, before any other thread starts: on POSIX it
// blocks the two signals in the calling thread (every later thread inherits that) and awaits
// them on a thread of its own, and ignores SIGPIPE. `onStop` runs on that thread (or on the
// console's handler thread on Windows) for each notification; it must be quick and may be called
// more than once.
void installStopSignals(std::function<void()> onStop);

// Tells the notification machinery that the agent has finished shutting down. Windows ends
// the process as soon as a close, log-off or shutdown handler returns, so those handlers wait
// for this call before returning. Harmless on POSIX and when no such event came.
void stopSignalsDone();

}  // namespace tarvo
