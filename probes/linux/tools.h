#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvo {

// Helpers shared by the Linux health collectors. The tools themselves (smartctl, journalctl,
// lsblk, nft, iptables) run through runProcess of platform/process.h, looked up on PATH so that
// tests can put stand-ins first, each with its own time limit.

// The first JSON value in a tool's output, or nothing when there is none. The output merges
// standard error, so a notice may come before the document: parsing starts at the first '{'.
// A tool's exit status is not consulted here; smartctl, for one, encodes findings in it and
// still prints a complete document.
std::optional<nlohmann::json> toolJSON(std::string_view output);

// Rounds to `decimals` places with ties going to the even neighbour, as [math]::Round does in
// the Windows queries, so both backends print the same figures for the same readings.
double roundHalfEven(double value, int decimals);

}  // namespace tarvo
