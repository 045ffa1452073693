#pragma once

#include "engine/app.h"

namespace tarvo {

// The eleven stage functions, paired with their catalogue keys in catalogue order.
StageTable stageTable();

}  // namespace tarvo
