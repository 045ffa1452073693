#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

// UTF-8 <-> UTF-16 for Windows API calls. Only the *_windows.cpp files use these.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// Builds "<call>: <system message>" from a GetLastError() value.
Error windowsError(const std::string& call, unsigned long code);

}  // namespace tarvo
