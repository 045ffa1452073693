#pragma once

#include <cstdint>
#include <string>

#include "engine/flag_set.h"

namespace tarvo {

// The companion site's command-line settings.
struct SiteOptions {
  std::string addr = "127.0.0.1:8080";
  // An SQLite file relative to the working folder, or a postgres:// URI.
  std::string db = "tarvo-site.sqlite";
  int64_t dbConns = 8;          // connections to a PostgreSQL store
  int64_t uploadsPerHour = 30;  // uploads admitted per client address within an hour
  std::string migrateTo;        // copy the SQLite -db into this PostgreSQL database and exit
  bool version = false;         // print the version and exit
  int64_t keepDays = 365;       // reports older than this are removed; 0 keeps all
  int64_t maxDbMb = 0;          // uploads are refused past this; 0 sets no cap
  std::string trustProxy;       // "CIDR[,CIDR]" of the reverse proxies trusted
  std::string publicUrl;        // the site's absolute address, for absolute links
  std::string backup;           // copy the store to this file and exit
  bool quiet = false;           // no access log
  std::string metricsAddr;      // where /metrics is served; "" serves none
};

// Binds the site's options to `options`, whose values at this point are the defaults shown
// by the listing.
FlagSet siteFlags(const std::string& program, SiteOptions& options);

// What is wrong with a set of parsed options that each look fine on their own (a negative
// number of days, say); "" when nothing is.
std::string siteOptionsProblem(const SiteOptions& options);

// The public URL as links are built on: a trailing "/" removed. "" when none is set.
std::string publicBase(const std::string& publicUrl);

}  // namespace tarvo
