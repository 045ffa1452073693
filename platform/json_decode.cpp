/*
 * Turns JSON text into typed C++ values and words each mismatch as Go does. parseJson builds the
 * tree that the rest reads. FieldDecoder looks a key up in its object and writes the caller's
 * variable only when the kind fits; a missing key or a null leaves the variable alone, so a
 * default set beforehand survives. A wrong kind goes to note() by way of wrongKind, while the
 * decodeValue functions return the error for a single value directly.
 */
#include "platform/json_decode.h"

#include <limits>

#include "platform/text_format.h"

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
      // A number carries its own text, so 1.5 gives "number 1.5" and the message shows which value
      // was refused.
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
  // The parser stores a non-negative integer as unsigned, and is_number_integer is true for that
  // too, so this branch is left with signed storage such as -5. A plain 5 takes the next branch,
  // which accepts up to 9223372036854775807; one more is refused, and so is 5.0, a float.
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
  // Integers pass this test as well, so 3 is read as 3.0.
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
  // A lone string counts as a list of one, so "a" gives {"a"}. Everything else, a missing key
  // included, goes on to the list form of field.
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
  // Copies a null too, unlike the field overload for json, which keeps the old value.
  out = v;
  return std::nullopt;
}

Result<json> parseJson(const std::string& text) {
  try {
    // The parser throws on malformed text, invalid UTF-8 included; the catch below turns that into
    // a failed Result.
    return json::parse(utf8Sanitize(text));
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace tarvo
