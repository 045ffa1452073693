#include "engine/options.h"

#include "engine/flag_set.h"

namespace tarvo {
namespace {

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
  flags.integer("disk-mb", options.diskMB, "temporary storage file size in MB");
  flags.integer("memory-mb", options.memoryMB, "memory buffer size in MB");
  flags.flag("no-open", options.noOpen, "do not open a browser");
  flags.text("site", options.site, "site used for upload and network speed tests");
  flags.text("tests", options.tests,
             "comma-separated tests: cpu,gpu,memory,storage,network,display,audio,power,security,"
             "stability");
  return flags;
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

}  // namespace tarvo
