#pragma once

#include <string_view>

namespace tarvo {

// The version of this build, the same for both programs: "0.1.0" for a release tag,
// "0.1.0+3-g1a2b3c4" for a checkout three commits past it (the form of cmake/version.cmake).
std::string_view buildVersion();

}  // namespace tarvo
