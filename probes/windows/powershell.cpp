/*
 * Runs PowerShell scripts in a time-limited child process and turns what they print into JSON
 * values or an error. The templates in the header drive the path: the script runs, outputToDecode
 * weighs the run's error against its text, decodeTarget fills the caller's value, and
 * decodeFailure words what went wrong. The administrator check stays off that path and reads one
 * plain word. The only shared state is the atomic override of the time limit, which queryLimit
 * reads whenever a caller gives no limit.
 */
#include "probes/windows/powershell.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "base/text_format.h"
#include "probes/windows/scripts.h"

namespace tarvo {

using nlohmann::json;

namespace {
// Milliseconds; 0 while no test has shortened the limit.
std::atomic<int64_t> shortenedLimitMs{0};
}  // namespace

std::chrono::milliseconds queryLimit() {
  int64_t ms = shortenedLimitMs.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kQueryLimit);
}

ScopedQueryLimit::ScopedQueryLimit(std::chrono::milliseconds limit) {
  shortenedLimitMs.store(limit.count());
}

// Stores 0, not the value found on construction, so the end of an inner scope also ends the
// override of an outer one.
ScopedQueryLimit::~ScopedQueryLimit() { shortenedLimitMs.store(0); }

ProcessOutput execOutput(std::chrono::milliseconds limit, const std::string& program,
                         const std::vector<std::string>& args) {
  return runProcess(limit, program, args);
}

ProcessOutput ps(const std::string& script, std::chrono::milliseconds limit) {
  return execOutput(limit, "powershell.exe",
                    {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                     std::string(kQuietPrelude) + std::string(kUtf8Prelude) + script});
}

namespace detail {

Result<std::string> outputToDecode(const ProcessOutput& run, bool wrapObject) {
  std::string text = trimSpace(run.output);
  // A console or profile set to UTF-8 with a signature puts a byte-order mark before the JSON.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // The first trim stops at the mark, so white space behind it needs a second one before the first
  // character can be tested for "{".
  if (text.starts_with(kBom)) text = trimSpace(text.substr(kBom.size()));
  if (run.error && text.empty()) return std::unexpected(*run.error);
  if (text.empty()) return fail("empty PowerShell output");
  if (wrapObject && text.front() == '{') text = "[" + text + "]";
  return text;
}

Error decodeFailure(std::string_view prefix, const Error& cause, const std::string& text) {
  return Error{std::string(prefix) + ": " + cause.message + ": " + utf8Prefix(text, 200)};
}

namespace {

// Dictionary numbers are doubles, whatever form the text gave them.
json numbersAsDoubles(const json& v) {
  // Integers beyond 2^53 are rounded to the nearest double: 9007199254740993 becomes
  // 9007199254740992.
  if (v.is_number()) return json(v.get<double>());
  if (v.is_array() || v.is_object()) {
    json out = v;
    for (auto& item : out) item = numbersAsDoubles(item);
    return out;
  }
  return v;
}

}  // namespace

std::optional<Error> decodeTarget(const json& v, json& out) {
  // A JSON null counts as success and leaves the dictionary as it was.
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return Error{expectedText("an object", v)};
  // Like decoding into an existing map: the keys of the text are added to what is there.
  if (!out.is_object()) out = json::object();
  for (const auto& [key, value] : v.items()) out[key] = numbersAsDoubles(value);
  return std::nullopt;
}

std::optional<Error> decodeTarget(const json& v, std::vector<std::string>& out) {
  return decodeList(v, out);
}

std::optional<Error> decodeTarget(const json& v, std::vector<json>& out) {
  return decodeListWith(v, out, [](const json& e, json& item) -> std::optional<Error> {
    item = numbersAsDoubles(e);
    return std::nullopt;
  });
}

}  // namespace detail

bool isAdmin(std::chrono::milliseconds limit) {
  ProcessOutput run =
      execOutput(limit, "powershell.exe",
                 {"-NoProfile", "-NonInteractive", "-Command", std::string(scripts::kIsAdmin)});
  // Stricter than psJSON: a failed exit means no even when "True" was printed.
  if (run.error) return false;
  std::string answer = trimSpace(run.output);
  if (answer.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(answer[i])) != "true"[i]) return false;
  return true;
}

}  // namespace tarvo
