/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into readable errors, whose
 * system messages pass through toUtf8.
 */
#include <windows.h>

#include "base/text_format.h"
#include "platform/windows_text.h"

namespace tarvo {

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call has no output buffer and only returns the length needed; the second fills a
  // string of that size. For "é", two bytes in UTF-8, n is 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

Error windowsError(const std::string& call, unsigned long code) {
  wchar_t* buf = nullptr;
  // Windows allocates the message buffer, hence the LocalFree below. Ignoring inserts leaves
  // placeholders like %1 as they are, since no arguments are supplied.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // System messages end in a line break, which the trim removes. A code without a message, say
  // 12345, becomes "error 12345".
  std::string text = n ? trimSpace(toUtf8(std::wstring_view(buf, n))) : format("error %lu", code);
  if (buf) LocalFree(buf);
  return Error{call + ": " + text};
}

}  // namespace tarvo
