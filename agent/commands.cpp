/*
 * Matches the command word against a fixed table and passes the context on to the function found
 * there, whose result becomes the exit status.
 */
#include "agent/commands.h"

#include <cstdio>
#include <string_view>

#include "web/embedded.h"

namespace tarvo {
namespace {

struct Command {
  std::string_view word;
  int (*run)(const CommandContext&);
};

// Words match whole and case-sensitively, so "Scan" is unknown; a new command needs a row here.
constexpr Command kCommands[] = {
    {"scan", scanCommand},
    {"history", historyCommand},
    {"version", versionCommand},
};

}  // namespace

int runCommand(const std::string& word, const CommandContext& context) {
  for (const auto& command : kCommands)
    if (command.word == word) return command.run(context);
  std::string text =
      "unknown command \"" + word + "\"\n" + usageText(context.program, std::string(buildSite()));
  std::fputs(text.c_str(), stderr);
  return 2;
}

}  // namespace tarvo
