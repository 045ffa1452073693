/*
 * Helpers that reduce logs, metrics and findings to plain lists of strings, in their original
 * order, so that tests can compare them in one step. They are inline because several test files
 * include this header.
 */
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/app.h"

namespace tarvo {

// The messages of the App's log, oldest first; the stages' progress texts land here.
inline std::vector<std::string> logMessages(App& app) {
  std::vector<std::string> out;
  auto state = nlohmann::json::parse(app.snapshotJSON());
  // A missing or non-array log gives an empty list; an entry without a message gives an empty
  // string.
  if (state.contains("log") && state["log"].is_array())
    for (const auto& entry : state["log"]) out.push_back(entry.value("message", ""));
  return out;
}

// Matches a whole element, not part of one.
inline bool contains(const std::vector<std::string>& texts, const std::string& text) {
  for (const auto& t : texts)
    if (t == text) return true;
  return false;
}

inline std::vector<std::string> labels(const std::vector<Metric>& metrics) {
  std::vector<std::string> out;
  for (const auto& m : metrics) out.push_back(m.label);
  return out;
}

inline std::vector<std::string> titles(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.title);
  return out;
}

}  // namespace tarvo
