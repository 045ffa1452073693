/*
 * Parses JSON text under a nesting limit and turns the resulting loosely typed values into C++
 * ones. Text passes through UTF-8 repair, a bracket count and the nlohmann parser, whose
 * exceptions come back as Error texts. Parsed values then take one of two routes: FieldDecoder and
 * the decodeValue overloads can report a value of the wrong kind, while toFloat, toInt and toSlice
 * report nothing and fall back to zero or an empty list. On the first route the output is written
 * only once the kind has been accepted, so a default set beforehand survives a bad value.
 */
#include "base/json_decode.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include "base/text_format.h"

namespace tarvo {

using nlohmann::json;

std::string jsonKindText(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return "text";
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    case json::value_t::number_float:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "the number " + v.dump();
    default:
      return "null";
  }
}

std::string expectedText(const char* want, const json& found) {
  return std::string("expected ") + want + ", found " + jsonKindText(found);
}

// The pointer refers into object_, so it is good only while that JSON value lives unchanged. On a
// value that is not an object, nlohmann's find gives end(), and every key reads as absent.
const json* FieldDecoder::find(const char* key) const {
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void FieldDecoder::wrongKind(const char* key, const char* want) {
  note(Error{std::string(key) + " must be " + want});
}

void FieldDecoder::field(const char* key, std::string& out) {
  const json* v = find(key);
  if (!v || v->is_null()) return;
  if (!v->is_string()) return wrongKind(key, "text");
  out = v->get<std::string>();
}

void FieldDecoder::field(const char* key, int64_t& out) {
  const json* v = find(key);
  if (!v || v->is_null()) return;
  // is_number_integer is true for unsigned values too, hence the second test. The parser stores 5
  // as unsigned and -5 as signed, so 5 takes the next branch. There 9223372036854775808 (2^63) is
  // over the limit and is reported instead of wrapping to a negative number.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
  } else if (v->is_number_unsigned() &&
             v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v->get<uint64_t>());
  } else {
    wrongKind(key, "a whole number");
  }
}

void FieldDecoder::field(const char* key, double& out) {
  const json* v = find(key);
  if (!v || v->is_null()) return;
  if (!v->is_number()) return wrongKind(key, "a number");
  out = v->get<double>();
}

void FieldDecoder::field(const char* key, std::optional<double>& out) {
  const json* v = find(key);
  if (!v || v->is_null()) return;
  if (!v->is_number()) return wrongKind(key, "a number");
  out = v->get<double>();
}

void FieldDecoder::field(const char* key, bool& out) {
  const json* v = find(key);
  if (!v || v->is_null()) return;
  if (!v->is_boolean()) return wrongKind(key, "true or false");
  out = v->get<bool>();
}

void FieldDecoder::field(const char* key, json& out) {
  const json* v = find(key);
  if (!v || v->is_null()) return;
  out = *v;
}

void FieldDecoder::textList(const char* key, std::vector<std::string>& out) {
  const json* v = find(key);
  if (v && v->is_string()) {
    out = {v->get<std::string>()};
    return;
  }
  // Everything but a bare text goes to the list overload, which keeps `out` for a missing key or a
  // null and reports other kinds.
  field(key, out);
}

// A list element has no key to name, so the error describes the value found: 1.5 among texts gives
// "expected text, found the number 1.5".
std::optional<Error> decodeValue(const json& v, std::string& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return Error{expectedText("text", v)};
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<Error> decodeValue(const json& v, double& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) return Error{expectedText("a number", v)};
  out = v.get<double>();
  return std::nullopt;
}

std::optional<Error> decodeValue(const json& v, int64_t& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_number_integer()) return Error{expectedText("a whole number", v)};
  out = v.get<int64_t>();
  return std::nullopt;
}

std::optional<Error> decodeValue(const json& v, bool& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_boolean()) return Error{expectedText("true or false", v)};
  out = v.get<bool>();
  return std::nullopt;
}

// A null is copied like any other value here, whereas FieldDecoder::field for a json output keeps
// the previous one.
std::optional<Error> decodeValue(const json& v, json& out) {
  out = v;
  return std::nullopt;
}

const json* jsonAt(const json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

double toFloat(const json* value) {
  if (!value) return 0;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return 0;
  std::string text = trimSpace(value->get<std::string>());
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars takes no plus sign; a decimal text may have one.
  if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
  double out = 0;
  auto [ptr, ec] = std::from_chars(begin, end, out);
  // from_chars stops at the first character it cannot use, so the end check turns "12ms" into 0
  // rather than 12. An empty text, "+-5" (whose plus was left in place) and the out-of-range
  // "1e999" fail through `ec`.
  if (ec != std::errc() || ptr != end) return 0;
  return out;
}

int64_t toInt(const json* value) {
  double f = std::trunc(toFloat(value));
  // from_chars accepts the text "nan", so toFloat can return it, and converting that to an integer
  // is undefined behaviour. The two range checks below guard the cast in the same way.
  if (std::isnan(f)) return 0;
  // 2^63 is the first double beyond int64_t; everything below it down to -2^63 fits.
  if (f >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // -2^63 itself fits in int64_t, so this comparison is strict while the upper one is not.
  if (f < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

std::vector<json> toSlice(const json* value) {
  if (!value || !value->is_array()) return {};
  return std::vector<json>(value->begin(), value->end());
}

namespace {

// Copies of a parsed value, the JSON writer and dump() all walk it recursively, so a document
// nested thousands of levels deep would run them off the end of the stack (a Windows thread
// has 1 MiB). The deepest of ours, a report holding the inventory, nests about a dozen levels.
constexpr size_t kMaxJsonDepth = 512;

}  // namespace

// One pass over the bytes, ending at the first bracket beyond the limit: "[[1]]" is too deep for
// limit 1 but not for 2. Brackets inside strings are skipped, and a backslash shields just the
// character after it, so an escaped quote does not end the string.
bool jsonNestsDeeperThan(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth check above keeps a stray closing bracket from wrapping the unsigned count,
      // which would spoil the comparison at later openings.
      --depth;
    }
  }
  return false;
}

namespace {

// The parser's complaint in our words: where it stopped, counted in bytes from 0.
std::string parseProblem(const json::exception& e, const std::string& text,
                         const std::string& cutShort) {
  auto* syntax = dynamic_cast<const json::parse_error*>(&e);
  if (!syntax) return "a number too large to read";  // the parser's only other complaint
  // Stopping at the end, other than on a character it did not expect, means the value was cut
  // short: "{\"a\":1" or "{\"a\":tr".
  bool atEnd = syntax->byte >= text.size() &&
               std::string_view(e.what()).find("unexpected '") == std::string_view::npos;
  if (atEnd) return cutShort.empty() ? "the JSON text ends early" : cutShort;
  // The parser counts bytes from 1. For {"a":1] it stops at byte 7 of 7, but its message quotes
  // the unexpected ']', so this is not taken for a cut text and byte 6 is reported.
  return "unexpected character at byte " + std::to_string(syntax->byte - 1);
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string tooDeep(size_t limit) {
  return "nested more than " + std::to_string(limit) + " levels deep";
}

}  // namespace

Result<json> firstJsonValue(const std::string& body, const std::string& cutShort, size_t maxDepth) {
  std::string text = utf8Sanitize(body);
  if (blank(text)) return fail(cutShort.empty() ? "no JSON value: the text is empty" : cutShort);
  if (jsonNestsDeeperThan(text, maxDepth)) return fail(tooDeep(maxDepth));
  std::istringstream in(text);
  json value;
  try {
    in >> value;  // stops after the first value
  } catch (const json::exception& e) {
    // Positions refer to the repaired text, where each invalid byte has become three, so they can
    // lie further on than the same spot in `body`.
    return fail(parseProblem(e, text, cutShort));
  }
  return value;
}

Result<json> parseJson(const std::string& text) {
  // Repair replaces only bytes from 0x80 up, so brackets, quotes and backslashes are the same
  // before and after it, and the raw text can be measured.
  if (jsonNestsDeeperThan(text, kMaxJsonDepth)) return fail(tooDeep(kMaxJsonDepth));
  std::string clean = utf8Sanitize(text);
  if (blank(clean)) return fail("no JSON value: the text is empty");
  try {
    // Unlike the stream read in firstJsonValue, this requires the text to end after the value, so
    // "1 2" is an error.
    return json::parse(clean);
  } catch (const json::exception& e) {
    return fail(parseProblem(e, clean, ""));
  }
}

}  // namespace tarvo
