#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/records.h"

namespace tarvo {

// Stage descriptions by key, for the stages whose description names what the platform reads.
using StageDescriptions = std::map<std::string, std::string>;

// The eleven stages in their fixed order, fresh and pending; a stage named in `descriptions`
// takes its description from there.
std::vector<Stage> stageDefs(const StageDescriptions& descriptions = {});

// The set of the eleven catalogue keys.
const std::set<std::string>& knownTests();

// The valid test names in a comma-separated text, trimmed and lower-cased, in input order
// (duplicates and "inventory" kept).
std::vector<std::string> splitTests(const std::string& text);

// The stage keys a scan runs besides the inventory.
struct Selection {
  std::optional<std::set<std::string>> selected;  // none exactly when not targeted
  bool targeted = false;
};
Selection selectionMap(const std::vector<std::string>& tests);

}  // namespace tarvo
