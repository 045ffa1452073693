/*
 * Builds records by positional initialisation, so the order of the values must follow the field
 * order in the structs.
 */
#include "engine/records.h"

namespace tarvo {

Finding finding(std::string severity, std::string title, std::string detail, std::string fix) {
  return {std::move(severity), std::move(title), std::move(detail), std::move(fix)};
}

// The two empty values are the unit and the state.
Metric metric(std::string label, std::string value) {
  return {std::move(label), std::move(value), {}, {}};
}

Metric metricUnit(std::string label, std::string value, std::string unit) {
  return {std::move(label), std::move(value), std::move(unit), {}};
}

std::string boolText(bool value) { return value ? "Yes" : "No"; }

}  // namespace tarvo
