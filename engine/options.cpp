#include "engine/options.h"

#include <algorithm>

#include "base/text_format.h"
#include "engine/catalogue.h"
#include "engine/flag_set.h"

namespace tarvo {
namespace {

constexpr const char* kDiskHelp = "temporary storage file size in MB";
constexpr const char* kMemoryHelp = "memory buffer size in MB";
constexpr const char* kSiteHelp = "site used for upload and network speed tests";
constexpr const char* kTestsHelp =
    "comma-separated tests: cpu,gpu,memory,storage,network,display,audio,power,security,"
    "stability";

// Binds every option of the agent to `options`, whose values at this point are the defaults.
FlagSet agentFlags(const std::string& program, Options& options,
                   const AddressCheck& addrAllowed = {}) {
  FlagSet flags(program);
  FlagSet::TextCheck addrCheck;
  if (addrAllowed)
    addrCheck = [addrAllowed](const std::string& addr) -> std::string {
      if (addrAllowed(addr)) return "";
      return "must be a loopback address (127.0.0.1, [::1] or localhost) with a port from 0 to "
             "65535";
    };
  flags.text("addr", options.addr, "local address for the scan UI", std::move(addrCheck));
  flags.integer("disk-mb", options.diskMB, kDiskHelp);
  flags.integer("memory-mb", options.memoryMB, kMemoryHelp);
  flags.flag("no-open", options.noOpen, "do not open a browser");
  flags.text("site", options.site, kSiteHelp);
  flags.text("tests", options.tests, kTestsHelp);
  flags.footer("Commands: scan, history, version (run 'tarvo-deep-scan COMMAND -h')");
  return flags;
}

// Binds the scan command's options to `options`, whose values at this point are the defaults.
FlagSet scanFlags(const std::string& program, ScanOptions& options) {
  FlagSet flags(program + " scan");
  flags.integer("disk-mb", options.diskMB, kDiskHelp);
  flags.flag("json", options.json, "print the saved report's JSON instead of the summary");
  flags.integer("memory-mb", options.memoryMB, kMemoryHelp);
  flags.text("out", options.out, "also write the report to this file");
  flags.text("site", options.site, kSiteHelp);
  flags.text("tests", options.tests, kTestsHelp);
  flags.flag("upload", options.upload,
             "upload the finished report to the site and print its address");
  return flags;
}

// The first name in a comma-separated test list that is no test, or "" when there is none.
// Empty pieces ("cpu,,memory", a trailing comma) are no names.
std::string unknownTest(const std::string& list) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = std::min(list.find(',', start), list.size());
    std::string name = asciiLower(trimSpace(list.substr(start, comma - start)));
    if (!name.empty() && !knownTests().contains(name)) return name;
    start = comma + 1;
  }
  return "";
}

}  // namespace

std::string usageText(const std::string& program, const std::string& defaultSite) {
  Options defaults;
  defaults.site = defaultSite;
  return agentFlags(program, defaults).usage();
}

OptionsOutcome parseOptions(const std::vector<std::string>& args, const std::string& program,
                            const std::string& defaultSite, const AddressCheck& addrAllowed) {
  Options options;
  options.site = defaultSite;
  FlagSet::Outcome parsed = agentFlags(program, options, addrAllowed).parse(args);
  OptionsOutcome o;
  o.exitStatus = parsed.exitStatus;
  o.message = std::move(parsed.message);
  o.rest = std::move(parsed.rest);
  if (parsed.run) o.options = std::move(options);
  return o;
}

ScanOptionsOutcome parseScanOptions(const std::vector<std::string>& args,
                                    const std::string& program, const Options& agent) {
  ScanOptions options;
  options.site = agent.site;
  options.memoryMB = agent.memoryMB;
  options.diskMB = agent.diskMB;
  options.tests = agent.tests;
  FlagSet flags = scanFlags(program, options);
  FlagSet::Outcome parsed = flags.parse(args);
  if (parsed.run && !parsed.rest.empty())
    return {std::nullopt, 2,
            "unexpected argument \"" + parsed.rest.front() + "\"\n" + flags.usage()};
  // A script's misspelt test would otherwise be left out silently, or turn the run into a full
  // scan when it was the only one.
  if (std::string name = parsed.run ? unknownTest(options.tests) : ""; !name.empty())
    return {std::nullopt, 2,
            "invalid value \"" + options.tests + "\" for flag -tests: unknown test \"" + name +
                "\"\n" + flags.usage()};
  ScanOptionsOutcome o{std::nullopt, parsed.exitStatus, std::move(parsed.message)};
  if (parsed.run) o.options = std::move(options);
  return o;
}

}  // namespace tarvo
