/*
 * Splits the process's wide command line and converts each argument to UTF-8.
 */
#include <windows.h>

#include <shellapi.h>

#include "platform/command_line.h"
#include "platform/windows_text.h"

namespace tarvo {

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(toUtf8(wide[i]));
  // The array and its strings are one block, freed by one call.
  LocalFree(wide);
  return args;
}

}  // namespace tarvo
