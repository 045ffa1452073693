#pragma once

#include "engine/app.h"
#include "probes/probe_set.h"

namespace tarvo {

// The eleven stage functions, paired with their catalogue keys in catalogue order, each reading
// the machine through `probes` (which the functions keep a copy of).
StageTable stageTable(const ProbeSet& probes);

}  // namespace tarvo
