#pragma once

#include <optional>

namespace tarvo {

// What the command-line tools need from the console beyond plain writing.

// The width in columns of the terminal that standard error writes to, or none when standard
// error is not a terminal (a pipe, a file, the null device).
std::optional<int> stderrTerminalColumns();

// Makes standard output pass bytes through unchanged: on Windows the C runtime's text mode
// would turn every line feed into CR LF. Call it before anything is written. Nothing to do on
// POSIX.
void setBinaryStdout();

// Has the console this process writes to show UTF-8 text ("·", "—") as such: Windows consoles
// start with the system's OEM code page. The console's own code page is put back when the
// program ends through exit() or a return from main. Nothing to do on POSIX.
void useUtf8Console();

}  // namespace tarvo
