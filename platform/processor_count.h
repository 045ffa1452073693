#pragma once

namespace tarvo {

// The number of logical processors this process may run on (its affinity), at least 1.
int logicalProcessorCount();

}  // namespace tarvo
