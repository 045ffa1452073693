/*
 * Starts xdg-open as a detached process with the URL as its single argument.
 */
#include "platform/browser_open.h"
#include "platform/process.h"

namespace tarvo {

void openBrowser(const std::string& url) { startDetached("xdg-open", {url}); }

}  // namespace tarvo
