#pragma once

#include <string>
#include <vector>

namespace tarvo {

// The program's arguments as UTF-8, the program name first. On Windows they are read from the
// wide command line, so names and values outside the ANSI code page survive.
std::vector<std::string> commandLineArgs(int argc, char** argv);

}  // namespace tarvo
