#pragma once

#include <string>

#include "engine/report_history.h"

namespace tarvo {

// The history command's tables. Machine texts (stage labels, metric values, finding titles)
// pass through printable(); columns are padded by characters, not bytes.

// One line per saved report, newest first: id, created, grade, score, duration, scan kind;
// then a line naming the files skipped, if any. `folder` is named when there are no reports.
std::string historyTable(const ReportListing& listing, const std::string& folder);

// The two reports' heads, then each stage that ran with its score before and after and the
// change, its metrics indented below it, then the findings that appeared and went away.
std::string comparisonTable(const Comparison& comparison);

// A change as shown: a sign, and no more decimals than it needs ("+5", "-0.25", "0").
std::string changeText(double change);

}  // namespace tarvo
