#pragma once

#include "base/error.h"

namespace tarvo {

// What a stage returns when it notices the scan's cancellation; the run replaces it with its
// own "scan cancelled".
inline Error cancelledError() { return Error{"context canceled"}; }

}  // namespace tarvo
