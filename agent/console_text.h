#pragma once

#include <string>

namespace tarvo {

// `text` made safe to print on a console: invalid UTF-8 becomes U+FFFD and every control
// character (C0, DEL and C1) a blank. Stage summaries and findings carry texts the machine
// gave (names, event messages); on a terminal an escape sequence among them would be obeyed.
std::string printable(const std::string& text);

// How many characters (code points) a printable text takes.
size_t columnsOf(const std::string& text);

// Writes `text` to standard output at once, so that a reader sees it before the command ends.
void writeOut(const std::string& text);

}  // namespace tarvo
