#pragma once

#include <string>

#include "engine/flag_set.h"

namespace tarvo {

// The companion site's command-line settings.
struct SiteOptions {
  std::string addr = "127.0.0.1:8080";
  std::string db = "tarvo-site.sqlite";  // relative to the working folder
  bool version = false;                  // print the version and exit
};

// Binds the site's options to `options`, whose values at this point are the defaults shown
// by the listing.
FlagSet siteFlags(const std::string& program, SiteOptions& options);

}  // namespace tarvo
