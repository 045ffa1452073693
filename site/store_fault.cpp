/*
 * Looks up the variable and the file anew on each call, so creating or deleting the file switches
 * the fault in a running process.
 */
#include "site/store_fault.h"

#ifdef TARVO_TEST_HOOKS
#include <filesystem>
#include <string>

#include "platform/process.h"
#endif

namespace tarvo {

std::optional<Error> injectedWriteFault() {
#ifdef TARVO_TEST_HOOKS
  if (std::optional<std::string> file = environmentVariable("TARVO_TEST_STORE_FAULT")) {
    std::error_code ec;
    if (!file->empty() && std::filesystem::exists(*file, ec))
      return Error{"injected fault: writes are refused"};
  }
#endif
  return std::nullopt;
}

}  // namespace tarvo
