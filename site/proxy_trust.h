#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvo {

// A block of IPv4 or IPv6 addresses ("192.0.2.0/24", "2001:db8::/32"; an address alone is a
// block of one). IPv4 is kept in its IPv4-mapped IPv6 form, so one comparison serves both.
struct AddressBlock {
  std::array<uint8_t, 16> bytes{};
  int prefix = 128;
};

// The blocks of "CIDR[,CIDR]"; an error naming the first one that is none. "" is no block.
[[nodiscard]] Result<std::vector<AddressBlock>> parseTrustedProxies(std::string_view text);

// Which address a request comes from when the site sits behind reverse proxies. Only a
// connection from a trusted proxy may name the client: then the Forwarded header (RFC 7239)
// when it is present, else X-Forwarded-For, is read from its last entry backwards, passing over
// entries that are themselves trusted proxies, and the first one that is not names the client;
// when every entry is trusted the first one does. An entry that is no address ("unknown", an
// obfuscated name) ends the walk and the connection's own address counts. From any other
// connection both headers are ignored. Immutable; any thread may use it.
class ProxyTrust {
 public:
  ProxyTrust() = default;
  explicit ProxyTrust(std::vector<AddressBlock> blocks) : blocks_(std::move(blocks)) {}

  bool trusts(std::string_view address) const;
  std::string clientAddress(const std::string& peer, std::string_view forwarded,
                            std::string_view forwardedFor) const;

 private:
  std::vector<AddressBlock> blocks_;
};

// The address a Forwarded "for" value or an X-Forwarded-For entry names, in its usual text
// form, its port and brackets dropped ("[2001:db8::1]:4711" gives "2001:db8::1"); none when it
// names none.
std::optional<std::string> forwardedAddress(std::string_view node);

}  // namespace tarvo
