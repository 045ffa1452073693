#pragma once

#include <string>

#include "engine/records.h"

// Reports for the site's tests, made by the agent's own records and JSON writer.
namespace tarvo::testing {

// A finished scan of the kind the agent uploads: every stage present, one measured.
Report agentReport(const std::string& summary);

// The largest report the site takes: every list at its limit, texts full of characters that
// the page must escape, grown to just under 4 MiB. Compact JSON, as the agent uploads it.
std::string maximalReport();

}  // namespace tarvo::testing
