#pragma once

#include <cstdint>
#include <vector>

#include "engine/records.h"

namespace tarvo {

// The overall result of a report's stages, weighted by catalogue weight.
Score scoreReport(const std::vector<Stage>& stages);

// How many percent of `reference` the value reaches: rounded half away from zero, 0..100;
// 0 for a reference of 0 or less and for a quotient that is not a number.
int64_t percentOf(double value, double reference);

// The value limited to [low, high].
int64_t clamp(int64_t value, int64_t low, int64_t high);

}  // namespace tarvo
