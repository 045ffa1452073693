#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/records.h"

// Stages for the tests of saved reports and their history.
namespace tarvo::testing {

// A stage with only what the history reads.
inline Stage ranStage(std::string key, std::string label, std::string status, int64_t score) {
  Stage s;
  s.key = std::move(key);
  s.label = std::move(label);
  s.status = std::move(status);
  s.score = score;
  return s;
}

}  // namespace tarvo::testing
