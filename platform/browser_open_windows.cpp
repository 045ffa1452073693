/*
 * Starts rundll32 detached, passing the handler name and the URL separately.
 */
#include "platform/browser_open.h"
#include "platform/process.h"

namespace tarvo {

void openBrowser(const std::string& url) {
  startDetached("rundll32", {"url.dll,FileProtocolHandler", url});
}

}  // namespace tarvo
