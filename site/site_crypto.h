#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

// The few cryptographic pieces the site needs, all from OpenSSL's libcrypto.

// `count` bytes from the operating system's random source.
[[nodiscard]] Result<std::string> randomBytes(size_t count);

// SHA-256 of `data` in lower-case hexadecimal.
std::string sha256Hex(std::string_view data);

// HMAC-SHA-256 of `data` under `key`, in lower-case hexadecimal.
std::string hmacSha256Hex(std::string_view key, std::string_view data);

// Whether the two texts are equal, taking the same time wherever they differ (their lengths
// are not secret).
bool sameSecret(std::string_view a, std::string_view b);

// A new delete token: 32 random bytes as URL-safe base64 without padding (43 characters).
[[nodiscard]] Result<std::string> newDeleteToken();

// What the rate limit counts an address by: the address itself for IPv4 (an IPv4-mapped IPv6
// address included), its /64 network for IPv6, since one subscriber holds a whole /64.
// Anything that is no address is kept as it is.
std::string addressForLimit(const std::string& address);

}  // namespace tarvo
