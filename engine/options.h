#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// The agent's command-line settings.
struct Options {
  std::string addr = "127.0.0.1:12399";
  std::string site;
  int64_t memoryMB = 256;
  int64_t diskMB = 256;
  bool noOpen = false;
  std::string tests;
};

// What parsing the command line decided. Either `options` is set and the agent runs, or the
// program ends at once with `exitStatus` after printing `message` to standard error (the usage
// listing for -h, the problem followed by the listing for a bad option).
struct OptionsOutcome {
  std::optional<Options> options;
  int exitStatus = 0;
  std::string message;
  std::vector<std::string> rest;  // the arguments after the first one that is not an option
};

// Whether an "addr" value is one the agent may serve on.
using AddressCheck = std::function<bool(const std::string&)>;

// Parses the arguments that follow the program name in the common single-dash style:
// "-name value", "-name=value", "--name" alike; a flag alone or with "=true"/"=false"; parsing
// stops at the first argument that is not an option (or after "--"). `program` is the name the
// program was invoked by, for the listing; `defaultSite` is the build's companion site. An
// "addr" value that `addrAllowed` refuses is a bad option value (the entry point admits
// loopback addresses only); without a check any value is taken.
OptionsOutcome parseOptions(const std::vector<std::string>& args, const std::string& program,
                            const std::string& defaultSite, const AddressCheck& addrAllowed = {});

// The usage listing: "Usage of <program>:" and then each option in alphabetical order.
std::string usageText(const std::string& program, const std::string& defaultSite);

}  // namespace tarvo
