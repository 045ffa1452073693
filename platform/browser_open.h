#pragma once

#include <string>

namespace tarvo {

// Opens the user's default browser on the URL: "rundll32 url.dll,FileProtocolHandler URL" on
// Windows, "xdg-open URL" elsewhere. Does not wait for the program and ignores every failure,
// because a missing browser must not keep the agent from serving.
void openBrowser(const std::string& url);

}  // namespace tarvo
