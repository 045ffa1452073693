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

// The usage listing: "Usage of <program>:", each option in alphabetical order, and a last line
// naming the commands.
std::string usageText(const std::string& program, const std::string& defaultSite);

// The settings of one scan run from the command line ("scan" and its options). The sizes, the
// site and the tests start from the agent's own options given before the command word.
struct ScanOptions {
  std::string site;
  int64_t memoryMB = 256;
  int64_t diskMB = 256;
  std::string tests;
  bool json = false;    // print the saved report's bytes instead of the summary
  bool upload = false;  // upload the finished report and print its address
  std::string out;      // also write the report to this file; "" for none
};

// What parsing the scan command's arguments decided; as OptionsOutcome. An argument left over
// after the options is a usage error.
struct ScanOptionsOutcome {
  std::optional<ScanOptions> options;
  int exitStatus = 0;
  std::string message;
};

// Parses the arguments that follow the word "scan". `program` is the name the program was
// invoked by; `agent` holds the options given before the word.
ScanOptionsOutcome parseScanOptions(const std::vector<std::string>& args,
                                    const std::string& program, const Options& agent);

}  // namespace tarvo
