#pragma once

#include <optional>

#include "base/error.h"

namespace tarvo {

// A write failure injected on purpose: in a build with tests, while the file named by the
// environment variable TARVO_TEST_STORE_FAULT exists, every write of the store fails with
// this error. Tests use it where root ignores the file modes that would make a real one. A
// build without tests has no such hook: this is always none.
std::optional<Error> injectedWriteFault();

}  // namespace tarvo
