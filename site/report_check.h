#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvo {

// What the site takes as a report: the records of docs/report-format.md with the members and
// types the agent writes, and lists and texts no longer than the agent could make, with room
// to spare. The network stage adds one metric per adapter, so a host with many virtual
// interfaces has hundreds; the agent keeps 240 samples.
struct ReportLimits {
  static constexpr size_t kStages = 11;
  static constexpr size_t kMetricsPerStage = 500;
  static constexpr size_t kFindingsPerStage = 200;
  static constexpr size_t kFindings = kStages * kFindingsPerStage;  // the report's own list
  static constexpr size_t kSamples = 2000;
  static constexpr size_t kTextBytes = 64 << 10;
  // Dictionaries (`system`, `environment`): keys, and entries of one list value.
  static constexpr size_t kDictionaryKeys = 64;
  static constexpr size_t kListItems = 500;
};

// Why `report` is not a report: the first violation in the order the agent writes its
// members, named with where it is ("stage 3: 612 metrics, at most 500"); "" when it is one.
// Members the format does not name are ignored, as the format asks of readers; they count
// only towards the size of the upload. Stages are counted from 1.
std::string reportProblem(const nlohmann::json& report);

}  // namespace tarvo
