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
      return "string";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::number_float:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "number " + v.dump();
    default:
      return "null";
  }
}

const json* FieldDecoder::find(const char* key) const {
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void FieldDecoder::wrongKind(const char* key, const json& v, const char* want) {
  note(Error{"json: cannot unmarshal " + jsonKindText(v) + " into Go struct field " + typeName_ +
             "." + key + " of type " + want});
}

void FieldDecoder::field(const char* key, std::string& out) {
  const json* v = find(key);
  if (!v || v->is_null()) return;
  if (!v->is_string()) return wrongKind(key, *v, "string");
  out = v->get<std::string>();
}

void FieldDecoder::field(const char* key, int64_t& out) {
  const json* v = find(key);
  if (!v || v->is_null()) return;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
  } else if (v->is_number_unsigned() &&
             v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v->get<uint64_t>());
  } else {
    wrongKind(key, *v, "int64");
  }
}

void FieldDecoder::field(const char* key, double& out) {
  const json* v = find(key);
  if (!v || v->is_null()) return;
  if (!v->is_number()) return wrongKind(key, *v, "float64");
  out = v->get<double>();
}

void FieldDecoder::field(const char* key, std::optional<double>& out) {
  const json* v = find(key);
  if (!v || v->is_null()) return;
  if (!v->is_number()) return wrongKind(key, *v, "float64");
  out = v->get<double>();
}

void FieldDecoder::field(const char* key, bool& out) {
  const json* v = find(key);
  if (!v || v->is_null()) return;
  if (!v->is_boolean()) return wrongKind(key, *v, "bool");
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
  field(key, out);
}

std::optional<Error> decodeValue(const json& v, std::string& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return Error{"json: cannot unmarshal " + jsonKindText(v) + " into string"};
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<Error> decodeValue(const json& v, double& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) return Error{"json: cannot unmarshal " + jsonKindText(v) + " into float64"};
  out = v.get<double>();
  return std::nullopt;
}

std::optional<Error> decodeValue(const json& v, int64_t& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_number_integer())
    return Error{"json: cannot unmarshal " + jsonKindText(v) + " into int64"};
  out = v.get<int64_t>();
  return std::nullopt;
}

std::optional<Error> decodeValue(const json& v, bool& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_boolean()) return Error{"json: cannot unmarshal " + jsonKindText(v) + " into bool"};
  out = v.get<bool>();
  return std::nullopt;
}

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
  if (ec != std::errc() || ptr != end) return 0;
  return out;
}

int64_t toInt(const json* value) {
  double f = std::trunc(toFloat(value));
  if (std::isnan(f)) return 0;
  // 2^63 is the first double beyond int64_t; everything below it down to -2^63 fits.
  if (f >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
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
      --depth;
    }
  }
  return false;
}

Result<json> firstJsonValue(const std::string& body, const std::string& cutShort, size_t maxDepth) {
  std::string text = utf8Sanitize(body);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return fail(cutShort.empty() ? "EOF" : cutShort);
  if (jsonNestsDeeperThan(text, maxDepth)) return fail("exceeded max depth");
  std::istringstream in(text);
  json value;
  try {
    in >> value;  // stops after the first value
  } catch (const json::exception& e) {
    // A syntax error at the very end means the value was cut short.
    if (auto* syntax = dynamic_cast<const json::parse_error*>(&e);
        syntax && syntax->byte >= text.size())
      return fail(cutShort.empty() ? "unexpected EOF" : cutShort);
    std::string what = e.what();
    if (size_t cut = what.find("] "); what.starts_with("[json.exception") && cut != what.npos)
      what = what.substr(cut + 2);
    return fail(what);
  }
  return value;
}

Result<json> parseJson(const std::string& text) {
  if (jsonNestsDeeperThan(text, kMaxJsonDepth)) return fail("exceeded max depth");
  try {
    return json::parse(utf8Sanitize(text));
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace tarvo
