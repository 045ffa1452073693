#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

// Base64 of `bytes`: the standard alphabet with "=" padding, or the URL-safe one ("-", "_")
// without padding.
std::string base64(std::span<const unsigned char> bytes, bool urlSafe);

// A new report id: 15 bytes (120 bits) from the cryptographic source in URL-safe base64, 20
// characters. Knowing the id is what lets someone read a report, so it must not be guessable;
// an error when the system has no random bytes to give.
[[nodiscard]] Result<std::string> newReportId();

// Whether a text has the shape of a report id, so that no other text reaches the store.
bool isReportId(std::string_view text);

}  // namespace tarvo
