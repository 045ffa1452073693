#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvo {

// The text with the five characters that mean something in HTML written as entities, so that
// it shows as text in element content and in quoted attribute values alike.
std::string htmlEscape(std::string_view text);

// A stored report as a page a person reads: grade and verdict, every stage with its status,
// score, summary, metrics and findings, and the system dictionary. Members the report lacks
// are left out; every text from the report is escaped. The page has no script and takes
// nothing from elsewhere; its one inline style is allowed by reportPagePolicy().
std::string reportPage(const nlohmann::json& report, std::string_view id);

// The Content-Security-Policy sent with the page: nothing may load, and only the page's own
// stylesheet (named by its hash) applies.
const std::string& reportPagePolicy();

}  // namespace tarvo
