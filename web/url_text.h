#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// The path of a request target, percent-escapes decoded; "" when the target is not a path
// (an absolute-form "http://host/path" target gives its path).
std::string targetPath(std::string_view target);

// The first value of a query parameter, URL-decoded ("+" is a blank); none when absent.
// Pairs with a broken escape are skipped, not taken as literal text.
std::optional<std::string> queryValue(std::string_view target, std::string_view name);

// The host part of a "host:port" address without brackets ("[::1]:80" gives "::1"); the
// whole text when it has no port.
std::string addressHost(std::string_view address);

// Whether `address` is one the agent may serve on: a host that can only be reached from this
// machine (localhost, any 127.0.0.0/8 address, [::1]) and a port from 0 to 65535. The API has
// no login, so any other interface would hand it to the whole network.
bool loopbackAddress(std::string_view address);

// Whether a Host header names this machine's loopback interface or `addrHost` (the host part
// of the address the agent was asked to bind): localhost, "localhost.", any 127.0.0.0/8
// address, [::1], with or without a port. Anything else may be a DNS-rebinding page.
bool hostAllowed(std::string_view host, std::string_view addrHost);

// The scheme and authority of a URL ("https://site.example:8443"); "" when it has none.
std::string urlOrigin(std::string_view url);

// The host name of a URL ("site.example").
std::string urlHost(std::string_view url);

}  // namespace tarvo
