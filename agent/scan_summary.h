#pragma once

#include <set>
#include <string>

#include "engine/records.h"

namespace tarvo {

// The short account of a finished scan that the scan command prints on standard output: the
// grade, score, verdict and pass flag; one line per stage the scan ran (status, score,
// summary); the findings; the saved report's path when there is one. `ran` holds the keys of
// the stages the scan ran; the others (not selected) are left out. Machine texts pass through
// printable().
std::string summaryText(const Report& report, const std::set<std::string>& ran,
                        const std::string& reportPath);

}  // namespace tarvo
