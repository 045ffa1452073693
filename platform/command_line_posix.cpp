/*
 * Copies argv as it stands, with no conversion of encoding.
 */
#include "platform/command_line.h"

namespace tarvo {

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace tarvo
