#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

// UTF-8 <-> UTF-16 for Windows API calls. Only the *_windows.cpp files use these.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// Builds "<call>: <system message>" from a GetLastError() value.
Error windowsError(const std::string& call, unsigned long code);

// The failed Windows call `call` as a Result's error: "<call>: <system message>", or
// "<call> <subject>: <system message>" with the file or address it worked on.
//
// The code defaults to GetLastError(), read where the helper is called, so call it right after
// the failing call. As with posixFailure, the parameters are initialised in an unspecified
// order: pass texts that already exist (a literal, a std::string), or read the code into a
// variable before building a text (toUtf8, path::string) and pass it. Winsock calls pass
// WSAGetLastError() explicitly.
[[nodiscard]] inline std::unexpected<Error> windowsFailure(std::string_view call,
                                                           unsigned long code = GetLastError()) {
  return std::unexpected(windowsError(std::string(call), code));
}
[[nodiscard]] inline std::unexpected<Error> windowsFailure(std::string_view call,
                                                           std::string_view subject,
                                                           unsigned long code = GetLastError()) {
  std::string text(call);
  text += ' ';
  text += subject;
  return std::unexpected(windowsError(text, code));
}

}  // namespace tarvo
