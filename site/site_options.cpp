/*
 * Binds the site's command-line flags to a SiteOptions and checks the values in two stages. Two
 * text flags carry a checker that judges one value alone; siteOptionsProblem then judges number
 * ranges and combinations of flags, so it belongs after parsing, once the fields hold their final
 * values. Both stages report alike: an empty string means no objection, other text is the message
 * to show.
 */
#include "site/site_options.h"

#include "site/pg_connection.h"
#include "site/proxy_trust.h"

namespace tarvo {
namespace {

// Parses the list just to learn whether it is well formed. The parsed result is dropped and the
// option keeps the text, so its user parses it again.
std::string checkCidrs(const std::string& text) {
  auto parsed = parseTrustedProxies(text);
  return parsed ? "" : parsed.error().message;
}

// An absolute http or https address with a host and no query or fragment: links are built
// by appending paths to it.
std::string checkPublicUrl(const std::string& text) {
  std::string rest;
  if (text.starts_with("https://"))
    rest = text.substr(8);
  else if (text.starts_with("http://"))
    rest = text.substr(7);
  else
    return "an http:// or https:// address is needed";
  if (rest.empty() || rest.front() == '/') return "the address names no host";
  // Bytes from 0x7f up are refused as well, so an international host or path has to be given in
  // its encoded ASCII form.
  for (char c : text)
    if (c == '?' || c == '#' || static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '<' ||
        c == '>' || c == '\\' || static_cast<unsigned char>(c) >= 0x7f)
      return "the address may hold no query, fragment, blank or quote";
  return "";
}

}  // namespace

// The flags write into the caller's `options` when they are parsed later, so that object must
// outlive the parsing.
FlagSet siteFlags(const std::string& program, SiteOptions& options) {
  FlagSet flags(program);
  flags.text("addr", options.addr, "address to serve the site on");
  flags.text("backup", options.backup,
             "write a consistent copy of the -db file to this file while the site may serve, "
             "then exit");
  flags.text("db", options.db,
             "SQLite file that holds the uploaded reports, or a postgres:// URI of a PostgreSQL "
             "database that several instances may share");
  flags.integer("db-conns", options.dbConns, "connections to a PostgreSQL -db");
  flags.integer("keep-days", options.keepDays,
                "days a report is kept before it is removed; 0 keeps reports for ever");
  flags.integer("max-db-mb", options.maxDbMb,
                "MiB the reports may take in the -db file before uploads are refused (507); 0 "
                "sets no cap");
  flags.text("metrics-addr", options.metricsAddr,
             "address to serve GET /metrics on (Prometheus text format); none when empty");
  flags.text("migrate-to", options.migrateTo,
             "copy every report of the SQLite -db file into this postgres:// database (reports "
             "already there are left alone), then exit");
  flags.text("public-url", options.publicUrl,
             "the site's absolute address (https://host), used for every absolute link it makes",
             checkPublicUrl);
  flags.flag("quiet", options.quiet, "write no access log line per request to standard output");
  flags.text("trust-proxy", options.trustProxy,
             "CIDR[,CIDR] of reverse proxies whose Forwarded or X-Forwarded-For header names "
             "the client",
             checkCidrs);
  flags.integer("uploads-per-hour", options.uploadsPerHour,
                "uploads admitted from one client address within an hour");
  flags.flag("version", options.version, "print the version and exit");
  return flags;
}

// Stops at the first problem, in the order below; a second mistake shows once the first is gone.
std::string siteOptionsProblem(const SiteOptions& options) {
  if (options.keepDays < 0) return "-keep-days must be 0 or more";
  // Days past this would take the oldest kept date before the year 1.
  if (options.keepDays > 100 * 365) return "-keep-days must be at most 36500";
  if (options.maxDbMb < 0) return "-max-db-mb must be 0 or more";
  // 2^40 MiB is 2^60 bytes, which still fits a signed 64-bit byte count; from 2^43 MiB on it would
  // not.
  if (options.maxDbMb > (int64_t{1} << 40)) return "-max-db-mb is too large";
  // Checked whatever -db names, an SQLite file included.
  if (options.dbConns < 1 || options.dbConns > 1000) return "-db-conns must be 1 to 1000";
  if (options.uploadsPerHour < 1 || options.uploadsPerHour > 1000000)
    return "-uploads-per-hour must be 1 to 1000000";
  // Empty means no migration was asked for. Without that test each ordinary start would be refused
  // for lacking a URI.
  if (!options.migrateTo.empty() && !isPostgresUri(options.migrateTo))
    return "-migrate-to needs a postgres:// URI";
  if (!options.migrateTo.empty() && isPostgresUri(options.db))
    return "-migrate-to copies from an SQLite -db file";
  if (!options.backup.empty() && isPostgresUri(options.db))
    return "-backup copies an SQLite -db file; back PostgreSQL up with its own tools";
  return "";
}

std::string publicBase(const std::string& publicUrl) {
  std::string base = publicUrl;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace tarvo
