/*
 * Builds the site's two small HTML pages as complete strings. Each starts with pageHead, which
 * opens the document, and the page's own function adds the content and the closing tags. The style
 * sheet is placed inside the page, so showing it takes no second request.
 */
#include "site/site_pages.h"

#include "site/embedded_style.h"
#include "site/report_page.h"

namespace tarvo {
namespace {

// Returns with the body element still open; the caller must close it and the document.
std::string pageHead(const std::string& title) {
  std::string out =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      htmlEscape(title) + "</title><style>";
  // Goes in unescaped, unlike the title: browsers do not decode entities inside a style element,
  // so escaping would break selectors and quoted values.
  out += reportStyle();
  out += "</style></head><body>";
  return out;
}

}  // namespace

std::string indexPage(const std::string& publicBase) {
  const std::string site = publicBase.empty() ? "https://SITE" : publicBase;
  std::string out = pageHead("Tarvo Deep Scan reports");
  out +=
      "<header><h1>Tarvo Deep Scan reports</h1></header><main>"
      "<p>This site keeps the hardware reports of Tarvo Deep Scan, a diagnostic that runs on the "
      "user's own PC, and shows each one as a page at its own unguessable address.</p>"
      "<p>Reports arrive only from the agent: after a scan, its page offers an Upload button, and "
      "nothing leaves the machine until that button is pressed. The agent then shows the "
      "report's address here.</p>"
      "<h2>Removing a report</h2>"
      "<p>The upload's answer holds a delete token that only the uploader receives; the agent "
      "keeps it in a file beside the saved report and its page offers a Remove button. Any "
      "HTTP client with that token does the same:</p>"
      "<p><code>curl -X DELETE -H \"Authorization: Bearer TOKEN\" " +
      htmlEscape(site) +
      "/api/deep-reports/ID</code></p>"
      "<p>The report and its page are gone at once. Reports are also removed by themselves "
      "once they reach the age the site keeps them for.</p>"
      "</main><footer>No address of an uploader is stored.</footer></body></html>\n";
  return out;
}

// Takes no argument, so the requested path is not echoed, and a removed, an expired and a mistyped
// address read the same.
std::string notFoundPage() {
  return pageHead("Not found · Tarvo Deep Scan reports") +
         "<header><h1>Not found</h1></header><main>"
         "<p>There is nothing at this address: a report that was removed, one that has reached "
         "its age, or a mistyped link.</p>"
         "<p><a href=\"/\">What this site is</a></p>"
         "</main></body></html>\n";
}

}  // namespace tarvo
