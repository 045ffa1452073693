#pragma once

#include <string>

namespace tarvo {

// The site's own small pages, in the report page's style and under its policy
// (reportPagePolicy()): no script, nothing loaded from elsewhere.

// GET /: what the site is, where reports come from and how one is removed. `publicBase` is the
// site's absolute address without a trailing "/", or "" when none is set; the examples then
// name the site by a placeholder rather than by whatever Host a client sent.
std::string indexPage(const std::string& publicBase);

// The answer to a path the site does not have.
std::string notFoundPage();

}  // namespace tarvo
