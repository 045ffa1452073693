#include "site/site_options.h"

namespace tarvo {

FlagSet siteFlags(const std::string& program, SiteOptions& options) {
  FlagSet flags(program);
  flags.text("addr", options.addr, "address to serve the site on");
  flags.text("db", options.db, "SQLite file that holds the uploaded reports");
  flags.flag("version", options.version, "print the version and exit");
  return flags;
}

}  // namespace tarvo
