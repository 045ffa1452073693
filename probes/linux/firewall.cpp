#include "probes/linux/firewall.h"

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "platform/process.h"
#include "probes/linux/kernel_files.h"
#include "probes/linux/tools.h"

namespace tarvo {
namespace {

using nlohmann::json;

constexpr auto kToolLimit = std::chrono::seconds(10);

// What one rule does: whether it can drop or reject, and the chains it hands packets to.
struct RuleEffect {
  bool stops = false;
  std::vector<std::string> targets;
};

// Walks a rule's expressions without recursion: a verdict may sit deep inside a verdict map
// ({"vmap": {"data": {"set": [["lo", {"goto": {"target": "..."}}]]}}}).
RuleEffect nftRuleEffect(const json& expr) {
  RuleEffect effect;
  std::vector<const json*> pending{&expr};
  while (!pending.empty()) {
    const json* node = pending.back();
    pending.pop_back();
    if (node->is_array()) {
      for (const auto& item : *node) pending.push_back(&item);
      continue;
    }
    if (!node->is_object()) continue;
    for (const auto& [key, value] : node->items()) {
      if (key == "drop" || key == "reject") {
        effect.stops = true;
      } else if ((key == "jump" || key == "goto") && value.is_object()) {
        if (auto t = value.find("target"); t != value.end() && t->is_string())
          effect.targets.push_back(t->get<std::string>());
      } else {
        pending.push_back(&value);
      }
    }
  }
  return effect;
}

std::string textOf(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Breadth-first over the chains reachable from `starts`; `stops(chain)` says whether a chain
// holds a rule that drops or rejects, `targets(chain)` where its rules jump or go. Each chain
// is visited once, so jump loops end.
template <typename Key, typename Stops, typename Targets>
bool anyReachableStops(const std::vector<Key>& starts, Stops stops, Targets targets) {
  std::set<Key> seen(starts.begin(), starts.end());
  std::deque<Key> queue(starts.begin(), starts.end());
  while (!queue.empty()) {
    Key chain = queue.front();
    queue.pop_front();
    if (stops(chain)) return true;
    for (const Key& next : targets(chain))
      if (seen.insert(next).second) queue.push_back(next);
  }
  return false;
}

bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words of one `iptables -S` line; a double-quoted word (a comment) stays one word.
std::vector<std::string> ruleWords(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isLineSpace(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i++];
      }
      ++i;
    } else {
      while (i < line.size() && !isLineSpace(line[i])) word += line[i++];
    }
    out.push_back(std::move(word));
  }
  return out;
}

bool permissionDenied(const ProcessOutput& run) {
  for (std::string_view mark : {"Permission denied", "Operation not permitted", "must be root"})
    if (run.output.find(mark) != std::string::npos) return true;
  return false;
}

bool notInstalled(const ProcessOutput& run) {
  return run.error && run.error->message.starts_with("exec ");
}

}  // namespace

std::optional<bool> nftablesFiltersInput(const json& ruleset) {
  auto items = ruleset.find("nftables");
  if (items == ruleset.end() || !items->is_array()) return std::nullopt;
  using Key = std::string;  // family, table and chain, separated by NUL
  auto key = [](const json& o, const char* nameKey) {
    return textOf(o, "family") + '\0' + textOf(o, "table") + '\0' + textOf(o, nameKey);
  };
  std::vector<Key> inputChains;
  std::map<Key, std::vector<RuleEffect>> rules;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    if (auto c = item.find("chain"); c != item.end() && c->is_object()) {
      const std::string family = textOf(*c, "family");
      // The bridge, arp and netdev families see frames before routing decides they are ours.
      if (textOf(*c, "hook") != "input" || textOf(*c, "type") != "filter" ||
          (family != "inet" && family != "ip" && family != "ip6"))
        continue;
      if (textOf(*c, "policy") == "drop") return true;
      inputChains.push_back(key(*c, "name"));
    } else if (auto r = item.find("rule"); r != item.end() && r->is_object()) {
      auto expr = r->find("expr");
      if (expr != r->end()) rules[key(*r, "chain")].push_back(nftRuleEffect(*expr));
    }
  }
  auto stops = [&](const Key& chain) {
    auto it = rules.find(chain);
    if (it == rules.end()) return false;
    for (const auto& rule : it->second)
      if (rule.stops) return true;
    return false;
  };
  auto targets = [&](const Key& chain) {
    std::vector<Key> out;
    auto it = rules.find(chain);
    if (it == rules.end()) return out;
    // A jump stays inside its table.
    const std::string table = chain.substr(0, chain.rfind('\0') + 1);
    for (const auto& rule : it->second)
      for (const auto& target : rule.targets) out.push_back(table + target);
    return out;
  };
  return anyReachableStops(inputChains, stops, targets);
}

std::optional<bool> iptablesFiltersInput(std::string_view rules) {
  bool answered = false;
  std::map<std::string, bool> stopsIn;
  std::map<std::string, std::vector<std::string>> targetsOf;
  for (auto line : textLines(rules)) {
    auto w = ruleWords(line);
    if (w.size() >= 3 && w[0] == "-P") {
      answered = true;
      if (w[1] == "INPUT" && w[2] == "DROP") return true;
    } else if (w.size() >= 2 && w[0] == "-A") {
      for (size_t i = 2; i + 1 < w.size(); ++i) {
        if (w[i] != "-j" && w[i] != "-g" && w[i] != "--jump" && w[i] != "--goto") continue;
        const std::string& target = w[i + 1];
        if (target == "DROP" || target == "REJECT")
          stopsIn[w[1]] = true;
        else
          targetsOf[w[1]].push_back(target);
      }
    }
  }
  if (!answered) return std::nullopt;
  return anyReachableStops(
      std::vector<std::string>{"INPUT"}, [&](const std::string& c) { return stopsIn[c]; },
      [&](const std::string& c) { return targetsOf[c]; });
}

std::string firewallStateLinux() {
  std::vector<std::pair<std::string, bool>> pairs;
  std::vector<ProcessOutput> failures;

  auto nft = runProcess(kToolLimit, "nft", {"-j", "list", "ruleset"});
  if (!nft.error) {
    if (auto doc = toolJSON(nft.output))
      if (auto on = nftablesFiltersInput(*doc)) pairs.emplace_back("nftables", *on);
  } else {
    failures.push_back(nft);
  }

  // Both address families; either filtering its input counts.
  std::optional<bool> ipt;
  for (const char* tool : {"iptables", "ip6tables"}) {
    auto run = runProcess(kToolLimit, tool, {"-S"});
    if (run.error) {
      failures.push_back(run);
      continue;
    }
    if (auto on = iptablesFiltersInput(run.output)) ipt = ipt.value_or(false) || *on;
  }
  if (ipt) pairs.emplace_back("iptables", *ipt);

  if (pairs.empty()) {
    bool denied = false, allMissing = !failures.empty();
    for (const auto& f : failures) {
      denied = denied || permissionDenied(f);
      allMissing = allMissing && notInstalled(f);
    }
    if (denied) return "Unknown (needs root)";
    if (allMissing) return "Unknown (nft and iptables are not installed)";
    return "Unknown";
  }
  // Every front end feeds the same netfilter hooks and a packet must pass each of them, so one
  // that filters protects the machine whatever the others hold: then only the filtering ones
  // are named, and an idle front end does not read as a profile that is off.
  bool anyOn = false;
  for (const auto& p : pairs) anyOn = anyOn || p.second;
  std::string out;
  for (const auto& [name, on] : pairs) {
    if (anyOn && !on) continue;
    if (!out.empty()) out += ", ";
    out += name + (on ? "=True" : "=False");
  }
  return out;
}

}  // namespace tarvo
