#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tarvo {

// Decoding of JSON objects into records, with the lenient rules that collectors and request
// handlers rely on: keys the record lacks are ignored, a missing key or a null keeps the
// field's previous value, and a value of the wrong kind (text for a number, a fraction for an
// integer) leaves that one field alone while the others are still filled; the first such
// problem is kept and reported when decoding ends.
class FieldDecoder {
 public:
  explicit FieldDecoder(const nlohmann::json& object) : object_(object) {}

  void field(const char* key, std::string& out);
  void field(const char* key, int64_t& out);
  void field(const char* key, double& out);
  // A reading that may be absent: a number fills it, a missing key or a null keeps it.
  void field(const char* key, std::optional<double>& out);
  void field(const char* key, bool& out);
  void field(const char* key, nlohmann::json& out);
  template <typename T>
  void field(const char* key, std::vector<T>& out);
  // A list of texts that may also arrive as one bare text, taken as a one-entry list (Windows
  // PowerShell prints a one-element pipeline result that way).
  void textList(const char* key, std::vector<std::string>& out);

  // Records a problem found while decoding a nested value.
  void note(const Error& e) {
    if (!error_) error_ = e;
  }
  const std::optional<Error>& error() const { return error_; }
  const nlohmann::json* find(const char* key) const;

 private:
  void wrongKind(const char* key, const char* want);

  const nlohmann::json& object_;
  std::optional<Error> error_;
};

// A JSON value's kind for error texts ("text", "the number 1.5", "true", "a list").
std::string jsonKindText(const nlohmann::json& v);

// "expected <want>, found <the kind of found>", the text of a value of the wrong kind.
std::string expectedText(const char* want, const nlohmann::json& found);

// Decodes a record through its `decodeFields(FieldDecoder&, T&)` overload. A non-object value
// (other than null, which leaves the record alone) is a kind error.
template <typename T>
std::optional<Error> decodeRecord(const nlohmann::json& v, T& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return Error{expectedText("an object", v)};
  FieldDecoder d(v);
  decodeFields(d, out);
  return d.error();
}

// Element decoders used by lists.
std::optional<Error> decodeValue(const nlohmann::json& v, std::string& out);
std::optional<Error> decodeValue(const nlohmann::json& v, double& out);
std::optional<Error> decodeValue(const nlohmann::json& v, int64_t& out);
std::optional<Error> decodeValue(const nlohmann::json& v, bool& out);
std::optional<Error> decodeValue(const nlohmann::json& v, nlohmann::json& out);
template <typename T>
requires requires(FieldDecoder& d, T& t) { decodeFields(d, t); }
std::optional<Error> decodeValue(const nlohmann::json& v, T& out) { return decodeRecord(v, out); }

// Decodes a JSON list into `out`, each element through `decodeElement(value, element)`, which
// returns std::optional<Error>. Elements start from their default value. A null leaves `out`
// alone; anything else but a list is an error. Every element is decoded even when one fails;
// the first problem is returned.
template <typename T, typename DecodeElement>
std::optional<Error> decodeListWith(const nlohmann::json& v, std::vector<T>& out,
                                    DecodeElement decodeElement) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) return Error{expectedText("a list", v)};
  std::vector<T> items(v.size());
  std::optional<Error> first;
  for (size_t i = 0; i < v.size(); ++i) {
    auto e = decodeElement(v[i], items[i]);
    if (e && !first) first = e;
  }
  out = std::move(items);
  return first;
}

// Decodes a JSON list into `out` through the element decoders above.
template <typename T>
std::optional<Error> decodeList(const nlohmann::json& v, std::vector<T>& out) {
  return decodeListWith(v, out,
                        [](const nlohmann::json& e, T& item) { return decodeValue(e, item); });
}

template <typename T>
void FieldDecoder::field(const char* key, std::vector<T>& out) {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return;
  if (!v->is_array()) return wrongKind(key, "a list");
  if (auto e = decodeList(*v, out)) note(*e);
}

// The value of `key` in a decoded dictionary, or null when it is absent or `object` is not a
// dictionary. Made for the converters below.
const nlohmann::json* jsonAt(const nlohmann::json& object, const std::string& key);

// Loosely typed JSON values (absent = nullptr) as numbers: a number as it is; a text, trimmed, as
// a decimal number, or 0 when it is not one; anything else 0.
double toFloat(const nlohmann::json* value);
// toFloat truncated toward zero (8.9 gives 8). Not-a-number gives 0, and values beyond the range
// of int64_t give its nearest end.
int64_t toInt(const nlohmann::json* value);
// The elements of a JSON list; empty for anything else, absent and null included.
std::vector<nlohmann::json> toSlice(const nlohmann::json* value);

// Whether the brackets of `text` outside its strings nest deeper than `limit`: a cheap look
// before parsing, whose cost grows with the depth. Text that is no JSON at all is left for the
// parser to refuse.
bool jsonNestsDeeperThan(std::string_view text, size_t limit);

// The first JSON value of `body`, the way a streaming decoder reads it: what follows the value
// is not parsed, though the UTF-8 repair and the depth look cover the whole body. Invalid UTF-8
// becomes U+FFFD first; nesting deeper than `maxDepth` anywhere in the body, trailing brackets
// included, is refused ("nested more than 64 levels deep") before parsing. A body that is empty
// or ends inside its value gives `cutShort` when that is not empty (the caller cut the body),
// else "no JSON value: the text is empty" or "the JSON text ends early"; a syntax error gives
// "unexpected character at byte N", counted from 0.
[[nodiscard]] Result<nlohmann::json> firstJsonValue(const std::string& body,
                                                    const std::string& cutShort, size_t maxDepth);

// Parses text as one JSON document; invalid UTF-8 becomes U+FFFD first. A document nested more
// than 512 levels deep is refused before it is parsed. Errors say it in the words of
// firstJsonValue.
[[nodiscard]] Result<nlohmann::json> parseJson(const std::string& text);

}  // namespace tarvo
