#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvo {

// Whether a packet filter stops traffic addressed to this machine. Only the input path counts:
// a dropping forward chain (Docker's, a router's) or an accept rule protects nothing here.

// nftables (`nft -j list ruleset`): true when a filter chain hooked on input in the inet, ip or
// ip6 family drops by default, or when it or a chain it jumps or goes to holds a drop or reject
// rule; nothing when the document is not a ruleset.
std::optional<bool> nftablesFiltersInput(const nlohmann::json& ruleset);

// iptables or ip6tables (`-S`): true when INPUT's policy is DROP, or when INPUT or a chain it
// jumps or goes to holds a DROP or REJECT rule; nothing when the text holds no policy line.
std::optional<bool> iptablesFiltersInput(std::string_view rules);

// The firewall as the security stage shows it: one "tool=True|False" pair per front end that
// answered ("nftables", "iptables" for both address families), or "Unknown" with the reason
// in parentheses when none did ("needs root", "nft and iptables are not installed"). Runs the
// tools found on PATH, each bounded in time.
std::string firewallStateLinux();

}  // namespace tarvo
