/*
 * Turns a parsed report into one HTML page, built as a single string that the append helpers
 * extend in page order. They read members through textOf, memberOf and listAt, which answer an
 * absent or wrongly typed member with an empty text, null or an empty list, so odd input shortens
 * the page instead of failing it. Report text is escaped as it enters the string, and words that
 * choose a CSS class go through classFrom. The page and its policy are tied by the stylesheet:
 * reportPage writes reportStyle() inline and reportPagePolicy names reportStyleSha256(), so both
 * must describe the same bytes.
 */
#include "site/report_page.h"

#include <vector>

#include "base/text_format.h"
#include "site/embedded_style.h"
#include "site/report_id.h"

namespace tarvo {
namespace {

using nlohmann::json;

// A member as display text: a text as it is, a number or flag in JSON form, "" otherwise.
std::string textOf(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || it->is_null() || it->is_object() || it->is_array()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A dictionary value as display text: lists and dictionaries in compact JSON.
std::string valueText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  // By default dump() throws on invalid UTF-8; the replace handler writes U+FFFD for it, so a bad
  // byte in a nested text cannot fail the page.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A member of a dictionary; null when it is absent or `object` is no dictionary.
const json& memberOf(const json& object, const char* key) {
  // Static because the function returns a reference, which must outlive the call. The other result
  // points into `object` and lasts only as long as that does.
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it != object.end() ? *it : kNull;
}

// The list under `key`, or a shared empty one for any other kind of value, so callers loop without
// a check: {"metrics": 7} simply gives no rows.
const json& listAt(const json& object, const char* key) {
  static const json kEmpty = json::array();
  const json& value = memberOf(object, key);
  return value.is_array() ? value : kEmpty;
}

// A value from a fixed vocabulary for a class name; anything else styles as nothing.
std::string classFrom(const std::string& value, std::initializer_list<const char*> known) {
  // The match is exact, case included: "warn" passes and "Warn" gives "other". The result is
  // therefore a known word and can go into an attribute unescaped.
  for (const char* k : known)
    if (value == k) return value;
  return "other";
}

// Writes nothing for an empty text, so a missing member leaves no empty element behind. Only
// `text` is escaped: `tag` and `cls` must be fixed words or come from classFrom.
void appendTag(std::string& out, const char* tag, const std::string& text,
               const char* cls = nullptr) {
  if (text.empty()) return;
  out += '<';
  out += tag;
  if (cls) {
    out += " class=\"";
    out += cls;
    out += '"';
  }
  out += '>';
  out += htmlEscape(text);
  out += "</";
  out += tag;
  out += '>';
}

// A free text of the report, shown as a quotation of what the uploader's machine wrote and
// never as the site's own words.
void appendQuote(std::string& out, const std::string& text, const char* cls) {
  if (text.empty()) return;
  out += "<blockquote class=\"";
  out += cls;
  out += "\"><p>" + htmlEscape(text) + "</p></blockquote>";
}

void appendHeader(std::string& out, const json& report) {
  const json& overall = memberOf(report, "overall");
  // Only a JSON true counts as a pass; the text "yes", the number 1 and an absent member all
  // compare unequal.
  const bool pass = memberOf(overall, "pass") == true;
  std::string grade = textOf(overall, "grade");
  out += "<header><div class=\"grade";
  if (pass) out += " pass";
  out += "\">" + htmlEscape(grade.empty() ? "?" : grade) + "</div><div>";
  out += "<h1>Tarvo Deep Scan report</h1>";
  out += "<p class=\"origin\">Uploaded report. Texts come from the uploader's machine.</p>";
  appendQuote(out, textOf(overall, "verdict"), "verdict");

  std::vector<std::string> meta;
  if (std::string percent = textOf(overall, "percent"); !percent.empty())
    meta.push_back(percent + "%" + (pass ? " · passed" : " · not passed"));
  for (const char* key : {"hostname", "os", "createdAt"})
    if (std::string v = textOf(report, key); !v.empty()) meta.push_back(v);
  // The type check has to come first, since get<double>() throws on a text. 61500 ms becomes "61.5
  // s".
  if (const json& ms = memberOf(report, "durationMs"); ms.is_number())
    meta.push_back(format("%.1f s", ms.get<double>() / 1000));
  std::string line;
  // The parts are joined raw, because appendTag escapes the whole line once; escaping them here
  // too would show entities to the reader.
  for (const auto& m : meta) line += (line.empty() ? "" : " · ") + m;
  appendTag(out, "p", line, "meta");
  out += "</div></header>";
}

// A stage that is no dictionary, such as the number 1, still gets a section, with an empty
// heading, because each read falls back to an empty value.
void appendStage(std::string& out, const json& stage) {
  const std::string status = textOf(stage, "status");
  std::string label = textOf(stage, "label");
  if (label.empty()) label = textOf(stage, "key");
  out += "<section class=\"stage\"><h2>";
  if (std::string icon = textOf(stage, "icon"); !icon.empty())
    out += "<span aria-hidden=\"true\">" + htmlEscape(icon) + "</span>";
  out += "<span>" + htmlEscape(label) + "</span>";
  const std::string statusClass =
      "status status-" +
      classFrom(status, {"pending", "running", "done", "warn", "error", "skipped"});
  appendTag(out, "span", status, statusClass.c_str());
  // A skipped stage can carry a score of 0, which would read as a bad result, so its score is left
  // out.
  if (std::string score = textOf(stage, "score"); !score.empty() && status != "skipped")
    out += "<span class=\"score\">" + htmlEscape(score) + " / 100</span>";
  out += "</h2>";
  if (std::string summary = textOf(stage, "summary"); !summary.empty()) {
    out += "<h3>Summary</h3>";
    appendQuote(out, summary, "summary");
  }

  const json& metrics = listAt(stage, "metrics");
  if (!metrics.empty()) {
    out += "<dl>";
    for (const auto& m : metrics) {
      std::string value = textOf(m, "value");
      if (std::string unit = textOf(m, "unit"); !unit.empty()) value += " " + unit;
      out += "<dt>" + htmlEscape(textOf(m, "label")) + "</dt><dd>" + htmlEscape(value) + "</dd>";
    }
    out += "</dl>";
  }

  const json& findings = listAt(stage, "findings");
  if (!findings.empty()) {
    out += "<h3>Findings</h3><ul>";
    for (const auto& f : findings) {
      const std::string severity = textOf(f, "severity");
      // The class is limited to known words, while the title keeps the severity as sent: "<i>"
      // gives the class "other" and the visible text "<i>: Throttling".
      out += "<li class=\"" + classFrom(severity, {"critical", "warn", "info"}) + "\">";
      std::string title = textOf(f, "title");
      if (!severity.empty()) title = severity + ": " + title;
      out += "<blockquote>";
      appendTag(out, "strong", title);
      appendTag(out, "p", textOf(f, "detail"));
      appendTag(out, "p", textOf(f, "fix"), "fix");
      out += "</blockquote></li>";
    }
    out += "</ul>";
  }
  out += "</section>";
}

// The inventory's keys in the agent's order, with the words and units a reader sees.
struct SystemRow {
  const char* key;
  const char* label;
  const char* unit;
};
// The order here is the order of the rows. List a key once, as each entry found makes a row, and
// write "" for no unit, since appendSystemValue reads the first character of it.
constexpr SystemRow kSystemRows[] = {
    {"hostname", "Host", ""},
    {"os", "OS", ""},
    {"version", "Version", ""},
    {"build", "Build", ""},
    {"arch", "Architecture", ""},
    {"kernel", "Kernel", ""},
    {"cpu", "CPU", ""},
    {"cores", "Cores", ""},
    {"threads", "Threads", ""},
    {"maxMhz", "Maximum clock", "MHz"},
    {"socket", "Socket", ""},
    {"motherboard", "Motherboard", ""},
    {"bios", "BIOS", ""},
    {"ramGb", "Memory", "GB"},
    {"availableMb", "Available memory", "MB"},
    {"uptime", "Last boot", ""},
    {"ramModules", "Memory modules", ""},
    {"gpus", "Graphics", ""},
    {"disks", "Disks", ""},
    {"adapters", "Network adapters", ""},
    {"monitors", "Monitors", ""},
    {"battery", "Battery", ""},
    {"error", "Inventory error", ""},
};

// One inventory value as table cell content: a list as a list, a missing reading as such, and
// a date that PowerShell wrote as an object by its readable member.
void appendSystemValue(std::string& out, const json& value, const char* unit) {
  if (value.is_null()) {
    out += "not reported";
  } else if (value.is_array()) {
    // An empty list is a reading that found nothing, which is kept apart from null, where there
    // was no reading.
    if (value.empty()) {
      out += "none";
      return;
    }
    out += "<ul class=\"items\">";
    for (const auto& item : value) out += "<li>" + htmlEscape(valueText(item)) + "</li>";
    out += "</ul>";
  } else if (const json& readable = memberOf(value, "DateTime"); readable.is_string()) {
    // For {"value": "/Date(1765000000000)/", "DateTime": "Monday, 1 December"} only the second
    // text shows. A dictionary without a textual DateTime falls through to compact JSON.
    out += htmlEscape(readable.get<std::string>());
  } else {
    std::string text = valueText(value);
    // Only a JSON number gets the unit: 32 becomes "32 GB", while a text is shown with the wording
    // it came with.
    if (*unit && value.is_number()) text += std::string(" ") + unit;
    out += htmlEscape(text);
  }
}

void appendSystem(std::string& out, const json& report) {
  const json& system = memberOf(report, "system");
  if (!system.is_object() || system.empty()) return;
  out += "<section class=\"system\"><h2>System</h2><table>";
  auto row = [&](const std::string& label, const json& value, const char* unit) {
    out += "<tr><th>" + htmlEscape(label) + "</th><td>";
    appendSystemValue(out, value, unit);
    out += "</td></tr>";
  };
  // This json type keeps its keys sorted, so the reading order has to come from walking the table
  // and looking each key up.
  for (const auto& r : kSystemRows)
    if (auto it = system.find(r.key); it != system.end()) row(r.label, *it, r.unit);
  // Keys this page has no words for yet are still shown, under their own names.
  for (const auto& [key, value] : system.items()) {
    bool known = false;
    for (const auto& r : kSystemRows) known = known || key == r.key;
    if (!known) row(key, value, "");
  }
  out += "</table></section>";
}

// The hexadecimal digest as the base64 a hash source of a policy takes.
std::string hexToBase64(std::string_view hex) {
  std::vector<unsigned char> bytes;
  // Expects hexadecimal digits only. Setting bit 0x20 turns "A" to "F" into lower case, so both
  // cases work: "4F" gives 4 * 16 + 15 = 79.
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // Comparing i + 1 with the size avoids size() - 1, which would wrap around for an empty text; an
  // odd last digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return base64(bytes, false);
}

}  // namespace

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A single pass, so the "&" of an entity just written is not escaped again. Other bytes are
    // copied as they are, which keeps multibyte UTF-8 whole.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string reportPage(const json& report, std::string_view id) {
  std::string title = "Tarvo Deep Scan report";
  if (std::string host = textOf(report, "hostname"); !host.empty()) title += " · " + host;
  std::string out =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"robots\" content=\"noindex\">";
  out += "<title>" + htmlEscape(title) + "</title><style>";
  // Goes in unescaped and with nothing around it: the browser hashes the exact text between the
  // style tags, so even an added newline would make the policy block the style.
  out += reportStyle();
  out += "</style></head><body>";
  appendHeader(out, report);
  out += "<main>";
  for (const auto& stage : listAt(report, "stages")) appendStage(out, stage);
  appendSystem(out, report);
  // The id shown is the argument, not the "id" member the report may carry.
  out += "</main><footer>Report " + htmlEscape(std::string(id));
  const json& environment = memberOf(report, "environment");
  if (std::string agent = textOf(environment, "agent"); !agent.empty()) {
    out += " · made by " + htmlEscape(agent);
    if (std::string version = textOf(environment, "agentVersion"); !version.empty())
      out += " " + htmlEscape(version);
  }
  out += "</footer></body></html>\n";
  return out;
}

const std::string& reportPagePolicy() {
  // Built once, on the first call; the returned reference stays valid from then on. The last three
  // directives are spelled out because default-src does not cover them.
  static const std::string policy = "default-src 'none'; style-src 'sha256-" +
                                    hexToBase64(reportStyleSha256()) +
                                    "'; base-uri 'none'; form-action 'none'; "
                                    "frame-ancestors 'none'";
  return policy;
}

}  // namespace tarvo
