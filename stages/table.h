#pragma once

#include "engine/app.h"
#include "probes/probe_set.h"

namespace tarvo {

// How the scan is followed. With `noPage` no page runs the browser's part of the graphics,
// display and audio stages, so those stages do not wait for it.
struct StageTableOptions {
  bool noPage = false;
};

// The eleven stage functions, paired with their catalogue keys in catalogue order, each reading
// the machine through `probes` (which the functions keep a copy of).
StageTable stageTable(const ProbeSet& probes, StageTableOptions options = {});

}  // namespace tarvo
