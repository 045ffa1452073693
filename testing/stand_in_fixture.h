#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

// The fixture form the PowerShell and winsat stand-ins share (see README.md beside this file):
// directive lines "key: value" (blank lines and lines starting with "#" ignored), then a line
// "---" and the body the stand-in prints as it stands.
namespace tarvo {

struct StandInFixture {
  std::vector<std::string> stderrLines;  // "stderr:" lines, printed before the sleep
  double sleepSeconds = 0;               // "sleep:"
  int exitStatus = 0;                    // "exit:"
  std::string body;
};

// Reads the fixture `text` (named `name` in errors). The directives every stand-in knows fill
// the record; `other` is offered each of the rest and returns false for one it does not know.
[[nodiscard]] Result<StandInFixture> parseStandInFixture(
    const std::string& text, const std::string& name,
    const std::function<bool(const std::string& key, const std::string& value)>& other);

// Prints the stderr lines, then sleeps as the fixture asks.
void writeStderrAndSleep(const StandInFixture& f);

}  // namespace tarvo
