#pragma once

#include <string>
#include <vector>

#include "base/stop_latch.h"
#include "engine/options.h"
#include "probes/probe_set.h"

namespace tarvo {

// What a command word ("tarvo-deep-scan [agent options] WORD [its options]") is run with.
struct CommandContext {
  std::string program;            // the name the program was invoked by, for listings
  Options options;                // the agent's own options, given before the word
  std::vector<std::string> args;  // the arguments after the word
  const ProbeSet& probes;         // how this machine is read
  StopLatch& stops;               // Ctrl+C and the other stop notifications
};

// Runs the command named `word` and returns the program's exit status. An unknown word prints
// "unknown command" and the agent's listing on standard error and gives 2.
int runCommand(const std::string& word, const CommandContext& context);

// The commands. Each parses its own options and returns the exit status.
int scanCommand(const CommandContext& context);
int historyCommand(const CommandContext& context);
int versionCommand(const CommandContext& context);

}  // namespace tarvo
