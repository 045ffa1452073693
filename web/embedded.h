#pragma once

#include <string_view>

namespace tarvo {

// The scan page, built into the program from web/page/index.html with the build's companion
// site filled in.
std::string_view embeddedPage();

// The companion site's base URL this build was made for: the default of the "site" option and
// the one remote origin the CORS rule admits.
std::string_view buildSite();

}  // namespace tarvo
