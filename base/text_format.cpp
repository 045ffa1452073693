/*
 * Builds error texts and cuts, repairs, trims and lower-cases strings, returning a new string each
 * time. The two UTF-8 functions step through the text with decodeUtf8 and move on by one byte
 * where it reports length 0.
 */
#include "base/text_format.h"

#include <cstring>

#include "base/error.h"
#include "base/utf8.h"

namespace tarvo {

Error posixError(const std::string& call, int err) {
  return Error{call + ": " + std::strerror(err)};
}

std::string utf8Prefix(const std::string& text, size_t max) {
  size_t i = 0;
  size_t count = 0;
  while (i < text.size() && count < max) {
    size_t len = decodeUtf8(text, i).length;
    // An invalid byte counts as one character; adding the reported 0 would use up `max` without
    // moving.
    i += len == 0 ? 1 : len;
    ++count;
  }
  return text.substr(0, i);
}

std::string utf8Sanitize(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len = decodeUtf8(text, i).length;
    if (len == 0) {
      // U+FFFD takes three bytes, so the output can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

std::string trimSpace(const std::string& text) {
  const char* ws = " \t\r\n\v\f";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

std::string withoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tarvo
