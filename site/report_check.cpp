/*
 * Checks a parsed report part by part and returns the text of the first problem, an empty string
 * meaning none. Each checker hands an inner problem straight up, so the order of the calls decides
 * which problem is named. membersProblem has to pass a record before other code reads its members,
 * because those reads rely on the keys being there with the right type. The `where` text is passed
 * down and at() puts it in front of the problem.
 */
#include "site/report_check.h"

#include <initializer_list>
#include <set>

#include "engine/catalogue.h"

namespace tarvo {
namespace {

using nlohmann::json;
using L = ReportLimits;

// The JSON types a member can be asked to have: isKind tests for them and kindWords supplies the
// words for the message.
enum class Kind { text, integer, number, boolean, list, object };

// One expected member. `required` defaults to true, so the tables below spell out only the
// optional ones, with false.
struct Member {
  const char* key;
  Kind kind;
  bool required = true;
};

// The switch has no default, so a compiler can warn when a new Kind is left out; the return after
// it serves only a value outside the enum. isKind is built the same way.
const char* kindWords(Kind kind) {
  switch (kind) {
    case Kind::text:
      return "text";
    case Kind::integer:
      return "a whole number";
    case Kind::number:
      return "a number";
    case Kind::boolean:
      return "true or false";
    case Kind::list:
      return "a list";
    case Kind::object:
      return "an object";
  }
  return "";
}

bool isKind(const json& v, Kind kind) {
  switch (kind) {
    case Kind::text:
      return v.is_string();
    case Kind::integer:
      // True for negative whole numbers as well, but not for 87.0, which the parser stores as
      // floating point. Kind::number takes both forms.
      return v.is_number_integer();
    case Kind::number:
      return v.is_number();
    case Kind::boolean:
      return v.is_boolean();
    case Kind::list:
      return v.is_array();
    case Kind::object:
      return v.is_object();
  }
  return false;
}

// "where: " in front of a problem, or nothing at the top level.
std::string at(const std::string& where, const std::string& problem) {
  return where.empty() ? problem : where + ": " + problem;
}

std::string inQuotes(std::string_view key) { return "\"" + std::string(key) + "\""; }

std::string textProblem(const json& v, std::string_view key) {
  // get_ref throws when the value is not a string, so callers test the type first. The size is in
  // bytes, so a text with non-ASCII characters reaches the limit with fewer characters; exactly
  // 65536 bytes still pass.
  size_t size = v.get_ref<const std::string&>().size();
  if (size <= L::kTextBytes) return "";
  return inQuotes(key) + " is " + std::to_string(size) + " bytes, at most " +
         std::to_string(L::kTextBytes);
}

// The members of one record, in the order the agent writes them.
std::string membersProblem(const json& record, std::initializer_list<Member> members,
                           const std::string& where) {
  // List items arrive here with their type untested. On a value that is no object, find gives
  // end(), which would be reported as a missing member, or pass if the members were all optional.
  if (!record.is_object()) return at(where, "must be an object");
  // The walk follows the table and not the record, so the table's order decides which problem is
  // named, and members it does not list go unnoticed.
  for (const Member& m : members) {
    auto it = record.find(m.key);
    if (it == record.end()) {
      if (m.required) return at(where, inQuotes(m.key) + " is missing");
      continue;
    }
    // Optional means that the member may be absent, not that it may be null: an explicit null has
    // the wrong type and is refused.
    if (!isKind(*it, m.kind)) return at(where, inQuotes(m.key) + " must be " + kindWords(m.kind));
    if (m.kind == Kind::text)
      if (std::string p = textProblem(*it, m.key); !p.empty()) return at(where, p);
  }
  return "";
}

std::string vocabularyProblem(const json& record, const char* key,
                              std::initializer_list<const char*> words, const std::string& where) {
  // Needs membersProblem to have passed this key as text: at() throws when the key is missing, and
  // get_ref when the value is no string.
  const std::string& value = record.at(key).get_ref<const std::string&>();
  std::string list;
  // The list for the message grows during the search and is dropped on a match; without a match it
  // ends up holding every word.
  for (const char* w : words) {
    if (value == w) return "";
    list += (list.empty() ? "" : ", ") + std::string(w);
  }
  return at(where, inQuotes(key) + " must be one of " + list);
}

std::string countProblem(const json& list, size_t limit, const char* what,
                         const std::string& where) {
  // The limit itself is allowed: with a limit of 500, 500 items pass and 501 do not.
  if (list.size() <= limit) return "";
  return at(where, std::to_string(list.size()) + " " + what + ", at most " + std::to_string(limit));
}

std::string findingProblem(const json& f, const std::string& where) {
  if (std::string p = membersProblem(f,
                                     {{"severity", Kind::text},
                                      {"title", Kind::text},
                                      {"detail", Kind::text},
                                      {"fix", Kind::text, false}},
                                     where);
      !p.empty())
    return p;
  // Comes after the members check because it reads severity as text. An unknown severity is thus
  // named only when the finding's members are otherwise in order.
  return vocabularyProblem(f, "severity", {"critical", "warn", "info"}, where);
}

// `where` names the record that holds the list and `itemPrefix` stands before each item. A stage
// passes "stage 3" and "stage 3, ", giving "stage 3, finding 1: ..."; the report's own list passes
// two empty strings, giving "finding 1: ...".
std::string findingsProblem(const json& list, size_t limit, const std::string& where,
                            const std::string& itemPrefix) {
  if (std::string p = countProblem(list, limit, "findings", where); !p.empty()) return p;
  for (size_t i = 0; i < list.size(); ++i)
    if (std::string p = findingProblem(list[i], itemPrefix + "finding " + std::to_string(i + 1));
        !p.empty())
      return p;
  return "";
}

// `seen` is shared by the stages of one report and collects their keys, so the caller must pass
// the same set for each of them.
std::string stageProblem(const json& s, const std::string& where, std::set<std::string>& seen) {
  if (std::string p = membersProblem(s,
                                     {{"key", Kind::text},
                                      {"label", Kind::text},
                                      {"description", Kind::text},
                                      {"icon", Kind::text},
                                      {"weight", Kind::integer},
                                      {"status", Kind::text},
                                      {"progress", Kind::integer},
                                      {"score", Kind::integer},
                                      {"summary", Kind::text},
                                      {"metrics", Kind::list},
                                      {"findings", Kind::list},
                                      {"startedAt", Kind::text, false},
                                      {"finishedAt", Kind::text, false},
                                      {"durationMs", Kind::integer, false}},
                                     where);
      !p.empty())
    return p;
  // On a const json, operator[] with a missing key is undefined behaviour and does not give null.
  // The members check above is what allows this read and those of metrics and findings below.
  const std::string& key = s["key"].get_ref<const std::string&>();
  if (!knownTests().contains(key)) return at(where, "no stage is called " + inQuotes(key));
  // insert reports in `second` whether the key was new, so one call both looks it up and records
  // it.
  if (!seen.insert(key).second) return at(where, "a second " + inQuotes(key) + " stage");
  if (std::string p = vocabularyProblem(
          s, "status", {"pending", "running", "done", "warn", "error", "skipped"}, where);
      !p.empty())
    return p;

  // The count is tested before the loop, so an oversized list is refused without a look at its
  // items.
  const json& metrics = s["metrics"];
  if (std::string p = countProblem(metrics, L::kMetricsPerStage, "metrics", where); !p.empty())
    return p;
  for (size_t i = 0; i < metrics.size(); ++i)
    if (std::string p = membersProblem(metrics[i],
                                       {{"label", Kind::text},
                                        {"value", Kind::text},
                                        {"unit", Kind::text, false},
                                        {"state", Kind::text, false}},
                                       where + ", metric " + std::to_string(i + 1));
        !p.empty())
      return p;
  return findingsProblem(s["findings"], L::kFindingsPerStage, where, where + ", ");
}

// Dictionary values are what the machine gave, mostly texts, numbers and lists of texts; the
// agent passes them on as read, so their shape is not checked beyond the sizes.
std::string dictionaryProblem(const json& dict, const char* name) {
  const std::string where = name;
  if (dict.size() > L::kDictionaryKeys)
    return at(where,
              std::to_string(dict.size()) + " keys, at most " + std::to_string(L::kDictionaryKeys));
  // json keeps object keys sorted, so of several problems the one under the lowest key is named,
  // whatever order the text had.
  for (const auto& [key, value] : dict.items()) {
    if (key.size() > L::kTextBytes)
      return at(where, "a key of " + std::to_string(key.size()) + " bytes, at most " +
                           std::to_string(L::kTextBytes));
    // Numbers, booleans, null and objects match neither branch and pass as they are. In a list,
    // the entries count towards the limit whatever their type, but only texts are measured.
    if (value.is_string()) {
      if (std::string p = textProblem(value, key); !p.empty()) return at(where, p);
    } else if (value.is_array()) {
      if (value.size() > L::kListItems)
        return at(where, inQuotes(key) + " holds " + std::to_string(value.size()) +
                             " entries, at most " + std::to_string(L::kListItems));
      for (const json& item : value)
        if (item.is_string())
          if (std::string p = textProblem(item, key); !p.empty()) return at(where, p);
    }
  }
  return "";
}

}  // namespace

std::string reportProblem(const json& report) {
  // Tested here although membersProblem tests it too: with no `where` its message would be a bare
  // "must be an object".
  if (!report.is_object()) return "a report is a JSON object";
  if (std::string p = membersProblem(report,
                                     {{"version", Kind::integer},
                                      {"id", Kind::text},
                                      {"createdAt", Kind::text},
                                      {"durationMs", Kind::integer},
                                      {"platform", Kind::text},
                                      {"hostname", Kind::text},
                                      {"os", Kind::text},
                                      {"admin", Kind::boolean},
                                      {"overall", Kind::object},
                                      {"stages", Kind::list},
                                      {"system", Kind::object},
                                      {"findings", Kind::list},
                                      {"samples", Kind::list},
                                      {"environment", Kind::object}},
                                     "");
      !p.empty())
    return p;
  // Already known to be a whole number at this point. The parser stores 1 as unsigned while the
  // literal is signed; json compares the two by value.
  if (report["version"] != 1) return "\"version\" must be 1";

  // So far `overall` is only known to be an object; this goes one level down, with its name as the
  // prefix.
  if (std::string p = membersProblem(report["overall"],
                                     {{"percent", Kind::integer},
                                      {"grade", Kind::text},
                                      {"verdict", Kind::text},
                                      {"pass", Kind::boolean}},
                                     "overall");
      !p.empty())
    return p;

  const json& stages = report["stages"];
  if (std::string p = countProblem(stages, L::kStages, "stages", ""); !p.empty()) return p;
  // Lives for one call, so the same stage key in two reports is no duplicate.
  std::set<std::string> seen;
  for (size_t i = 0; i < stages.size(); ++i)
    if (std::string p = stageProblem(stages[i], "stage " + std::to_string(i + 1), seen); !p.empty())
      return p;

  if (std::string p = dictionaryProblem(report["system"], "system"); !p.empty()) return p;
  if (std::string p = findingsProblem(report["findings"], L::kFindings, "", ""); !p.empty())
    return p;

  const json& samples = report["samples"];
  if (std::string p = countProblem(samples, L::kSamples, "samples", ""); !p.empty()) return p;
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::string p = membersProblem(samples[i],
                                       {{"t", Kind::number},
                                        {"cpu", Kind::number},
                                        {"temp", Kind::number},
                                        {"disk", Kind::number},
                                        {"net", Kind::number},
                                        {"gpu", Kind::number},
                                        {"label", Kind::text, false}},
                                       "sample " + std::to_string(i + 1));
        !p.empty())
      return p;

  const json& environment = report["environment"];
  // Two passes: this one tests the types of the named members, each of them optional, and the
  // dictionary pass then applies the size limits to these and any other keys. An empty object
  // passes both, and the length of "tests" is limited only by the second.
  if (std::string p = membersProblem(environment,
                                     {{"admin", Kind::boolean, false},
                                      {"agent", Kind::text, false},
                                      {"site", Kind::text, false},
                                      {"targeted", Kind::boolean, false},
                                      {"tests", Kind::list, false},
                                      {"version", Kind::integer, false}},
                                     "environment");
      !p.empty())
    return p;
  return dictionaryProblem(environment, "environment");
}

}  // namespace tarvo
