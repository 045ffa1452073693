#pragma once

#include <string_view>

namespace tarvo {

// The report page's stylesheet, built into the program from site/page/report.css.
std::string_view reportStyle();

// Its SHA-256 in lower-case hexadecimal, taken at build time.
std::string_view reportStyleSha256();

}  // namespace tarvo
