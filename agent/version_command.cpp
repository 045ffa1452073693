/*
 * Prints the program's version on standard output, or the message from flag parsing on standard
 * error with its exit status.
 */
#include <cstdio>
#include <string>

#include "agent/commands.h"
#include "base/version.h"
#include "engine/flag_set.h"

namespace tarvo {

int versionCommand(const CommandContext& context) {
  FlagSet flags(context.program + " version");
  FlagSet::Outcome parsed = flags.parse(context.args);
  // Words left after the flags pass parsing, so they are turned into a usage error here.
  if (parsed.run && !parsed.rest.empty()) {
    parsed.exitStatus = 2;
    parsed.message = "unexpected argument \"" + parsed.rest.front() + "\"\n" + flags.usage();
  } else if (parsed.run) {
    const std::string version(buildVersion());
    std::printf("tarvo-deep-scan %s\n", version.c_str());
    return 0;
  }
  std::fputs(parsed.message.c_str(), stderr);
  return parsed.exitStatus;
}

}  // namespace tarvo
