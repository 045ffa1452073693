#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_decode.h"
#include "platform/process.h"

namespace tarvo {

// Every PowerShell query may run this long before it is killed.
inline constexpr std::chrono::seconds kQueryLimit{45};
// The limit of queries made without one of their own: kQueryLimit, or a shorter one while a
// test holds a ScopedQueryLimit, so the collectors' time-out paths can be shown in seconds.
std::chrono::milliseconds queryLimit();
class ScopedQueryLimit {
 public:
  explicit ScopedQueryLimit(std::chrono::milliseconds limit);
  ~ScopedQueryLimit();
  ScopedQueryLimit(const ScopedQueryLimit&) = delete;
  ScopedQueryLimit& operator=(const ScopedQueryLimit&) = delete;
};
// The administrator check runs outside the scan and must answer quickly.
inline constexpr std::chrono::seconds kAdminCheckLimit{4};

// Put before every query script: no progress bars drawn into the output, and non-terminating
// errors turned into silence, so that the output holds only what the script prints.
inline constexpr std::string_view kQuietPrelude =
    "$ProgressPreference='SilentlyContinue'; $ErrorActionPreference='SilentlyContinue'; ";

// Put after the quiet prelude: Windows PowerShell writes redirected output in the console's OEM
// code page (850, 437, 932, ...), which turns every name outside ASCII into bytes that are not
// UTF-8. UTF-8 without a byte-order mark is what the decoder reads.
inline constexpr std::string_view kUtf8Prelude =
    "[Console]::OutputEncoding=[System.Text.UTF8Encoding]::new($false); ";

// Runs a program with a time limit and returns its combined, trimmed output with the outcome
// (see runProcess). Blocks the caller; the scan's cancellation does not reach it.
[[nodiscard]] ProcessOutput execOutput(std::chrono::milliseconds limit, const std::string& program,
                                       const std::vector<std::string>& args);

// Runs one script in a fresh powershell.exe ("-NoProfile -NonInteractive -ExecutionPolicy Bypass
// -Command <quiet prelude + UTF-8 prelude + script>"). `limit` exists for tests; queries use
// queryLimit().
[[nodiscard]] ProcessOutput ps(const std::string& script,
                               std::chrono::milliseconds limit = queryLimit());

// What psJSON can decode into: a record with a `decodeFields(FieldDecoder&, T&)` overload, a list
// of such records, a list of texts, a list of JSON values, or a dictionary (a nlohmann::json
// object; its numbers arrive as doubles).
template <typename T>
concept JsonRecord = requires(FieldDecoder& d, T& t) {
  decodeFields(d, t);
};
template <typename T>
concept PsJsonList = std::same_as<T, std::vector<std::string>> ||
    std::same_as<T, std::vector<nlohmann::json>> ||
    (requires { typename T::value_type; } && std::same_as<T, std::vector<typename T::value_type>> &&
     JsonRecord<typename T::value_type>);
template <typename T>
concept PsJsonTarget = JsonRecord<T> || PsJsonList<T> || std::same_as<T, nlohmann::json>;

namespace detail {

// The trimmed text of a finished run to decode, without a leading byte-order mark (wrapped in a
// list when `wrapObject` and it is a bare object), or the error psJSON returns as it is.
[[nodiscard]] Result<std::string> outputToDecode(const ProcessOutput& run, bool wrapObject);
// "<prefix>: <decoder message>: <the text cut to 200 characters>".
Error decodeFailure(std::string_view prefix, const Error& cause, const std::string& text);

std::optional<Error> decodeTarget(const nlohmann::json& v, nlohmann::json& out);
std::optional<Error> decodeTarget(const nlohmann::json& v, std::vector<std::string>& out);
std::optional<Error> decodeTarget(const nlohmann::json& v, std::vector<nlohmann::json>& out);
template <JsonRecord T>
std::optional<Error> decodeTarget(const nlohmann::json& v, T& out) {
  return decodeRecord(v, out);
}
template <JsonRecord T>
std::optional<Error> decodeTarget(const nlohmann::json& v, std::vector<T>& out) {
  return decodeListWith(v, out,
                        [](const nlohmann::json& e, T& item) { return decodeRecord(e, item); });
}

// Parses `text` and decodes it into `target`. Invalid syntax leaves the target untouched; a value
// of the wrong kind leaves only its own field untouched.
template <typename T>
[[nodiscard]] Result<void> decodeText(const std::string& text, T& target, std::string_view prefix) {
  auto parsed = parseJson(text);
  if (!parsed) return std::unexpected(decodeFailure(prefix, parsed.error(), text));
  if (auto e = decodeTarget(*parsed, target))
    return std::unexpected(decodeFailure(prefix, *e, text));
  return {};
}

// What psJSON (`asList` false) and psJSONArray (`asList` true) make of a finished run. Pure, so
// the decoding can be fed any text.
template <typename T>
[[nodiscard]] Result<void> decodeOutput(const ProcessOutput& run, T& target, bool asList) {
  auto text = outputToDecode(run, /*wrapObject=*/asList);
  if (!text) return std::unexpected(text.error());
  return decodeText(*text, target, asList ? "PowerShell JSON array" : "PowerShell JSON");
}

}  // namespace detail

// Runs the script through `ps` and decodes its output as one JSON document into `target`.
// A time-out, a failed start or a failed exit that printed nothing returns that error; no output
// at all is "empty PowerShell output"; a decoding problem is "PowerShell JSON: <why>: <first 200
// characters of the output>". A script that printed valid JSON counts as a success whatever its
// exit status. See the decode target rules above: keys the record lacks are ignored, missing keys
// and nulls keep the pre-filled values.
template <PsJsonTarget T>
[[nodiscard]] Result<void> psJSON(const std::string& script, T& target,
                                  std::chrono::milliseconds limit = queryLimit()) {
  return detail::decodeOutput(ps(script, limit), target, /*asList=*/false);
}

// psJSON for lists: PowerShell prints a pipeline of exactly one object as a bare object, so
// output starting with "{" (after any byte-order mark) is decoded as a one-element list. Failures
// read "PowerShell JSON array: ...", quoting the text as decoded (wrapped where it was wrapped).
template <PsJsonList T>
[[nodiscard]] Result<void> psJSONArray(const std::string& script, T& target,
                                       std::chrono::milliseconds limit = queryLimit()) {
  return detail::decodeOutput(ps(script, limit), target, /*asList=*/true);
}

// Whether the agent runs with administrator rights, asked anew of PowerShell on every call.
// Any failure (time-out, failed start, non-zero exit) counts as no. `limit` exists for tests.
[[nodiscard]] bool isAdmin(std::chrono::milliseconds limit = kAdminCheckLimit);

}  // namespace tarvo
