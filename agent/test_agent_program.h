#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"

// Runs the built agent for the command tests (TARVO_AGENT_PATH names it).
namespace tarvo::testing {

// Runs the program to its end, standard output and error together. Windows' console streams
// write line ends as CR LF; the texts are compared with plain line feeds.
inline ProcessOutput runAgent(const std::vector<std::string>& args,
                              std::chrono::seconds limit = std::chrono::seconds(120)) {
  ProcessOutput out = runProcess(limit, TARVO_AGENT_PATH, args);
  std::erase(out.output, '\r');
  return out;
}

// The program's exit status: 0, the status it exited with, or -1 when it did not exit.
inline int exitStatus(const ProcessOutput& out) {
  if (!out.error) return 0;
  const std::string& m = out.error->message;
  return m.starts_with("exit status ") ? std::stoi(m.substr(12)) : -1;
}

}  // namespace tarvo::testing
