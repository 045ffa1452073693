#pragma once

#include <cstddef>
#include <string_view>

namespace tarvo {

// One UTF-8 sequence: how many bytes it takes and the code point it encodes. A length of 0
// means the bytes are not valid UTF-8 (a stray or missing continuation byte, a cut sequence, an
// overlong form, a surrogate, or a value above U+10FFFF); every caller then treats the first
// byte alone as one invalid character and goes on with the next byte.
struct Utf8Sequence {
  size_t length;
  char32_t codePoint;
};

// Decodes the sequence that starts at text[at]; `at` must lie inside the text. Inline because
// the JSON writer calls it for every non-ASCII character of every State it sends.
constexpr Utf8Sequence decodeUtf8(std::string_view text, size_t at) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {1, lead};
  size_t length;
  char32_t least;  // the smallest code point that needs this many bytes
  char32_t cp;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, least = 0x80, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, least = 0x800, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, least = 0x10000, cp = lead & 0x07;
  } else {
    return {0, 0};
  }
  if (length > text.size() - at) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {length, cp};
}

}  // namespace tarvo
