/*
 * Walks texts one decoded character at a time, to blank control characters or count columns, and
 * writes results out unbuffered.
 */
#include "agent/console_text.h"

#include <cstdio>

#include "base/text_format.h"
#include "base/utf8.h"

namespace tarvo {

std::string printable(const std::string& text) {
  const std::string valid = utf8Sanitize(text);
  std::string out;
  out.reserve(valid.size());
  for (size_t at = 0; at < valid.size();) {
    Utf8Sequence seq = decodeUtf8(valid, at);
    // A zero length counts as one byte, so the loop still moves on.
    size_t length = seq.length == 0 ? 1 : seq.length;
    char32_t c = seq.codePoint;
    // Tested on the code point, since bytes 0x80 to 0x9f also occur inside ordinary characters.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
      out += ' ';
    else
      out.append(valid, at, length);
    at += length;
  }
  return out;
}

size_t columnsOf(const std::string& text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size(); ++n) {
    size_t length = decodeUtf8(text, at).length;
    at += length == 0 ? 1 : length;
  }
  return n;
}

void writeOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tarvo
