#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tarvo {

// printf-style formatting into a std::string, for the fixed formats of user-visible texts
// ("%.1f fps", "%d Hz"). GCC 12 has no std::format.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  int n = std::snprintf(nullptr, 0, fmt, args...);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

// Cuts a UTF-8 text to at most `max` characters (code points), never inside a sequence.
std::string utf8Prefix(const std::string& text, size_t max);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string utf8Sanitize(const std::string& text);

// Removes leading and trailing ASCII white space.
std::string trimSpace(const std::string& text);

// The text without the "/" characters at its end: a site's base address, ready for a path.
std::string withoutTrailingSlashes(std::string text);

// The text with ASCII letters lower-cased; other bytes (UTF-8 included) stay as they are.
std::string asciiLower(std::string_view text);

}  // namespace tarvo
