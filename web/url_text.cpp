/*
 * Picks apart request targets, Host values, host:port addresses and URLs, and decides which hosts
 * count as loopback. The functions share no state and do no name lookup: hosts are judged by their
 * text. Bracketed IPv6 is handled apart from the rest, because its colons would otherwise be taken
 * for the port separator. The checks answer malformed text with false, targetPath() and
 * urlOrigin() with an empty string.
 */
#include "web/url_text.h"

#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <cctype>

#include "base/text_format.h"

namespace tarvo {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes (and "+" as a blank when `plus`); none when an escape is broken.
std::optional<std::string> unescape(std::string_view text, bool plus) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two characters must follow the "%": in "a%4" `i` is 1, and 3 >= 3 rejects the text.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Strict dotted-quad IPv4: four decimal parts of 0..255 without leading zeros.
bool loopbackV4(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  int first = -1;
  while (parts < 4) {
    size_t start = i;
    int value = 0;
    // Stops after three digits, which keeps `value` below 1000; in "1270.0.0.1" the fourth digit
    // then fails the test for a dot.
    while (i < host.size() && host[i] >= '0' && host[i] <= '9' && i - start < 3)
      value = value * 10 + (host[i++] - '0');
    size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && host[start] == '0')) return false;
    if (parts == 0) first = value;
    ++parts;
    if (parts < 4) {
      if (i >= host.size() || host[i] != '.') return false;
      ++i;
    }
  }
  return i == host.size() && first == 127;
}

bool loopbackV6(std::string_view host) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address_v6(std::string(host), ec);
  return !ec && address.is_loopback();
}

// A port in decimal digits with a value from 0 to 65535.
bool portNumber(std::string_view port) {
  if (port.empty()) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so `value` can't overflow however long the text is: it reaches at
    // most 655359 before this returns.
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

bool loopbackAddress(std::string_view address) {
  if (address.starts_with("[")) {
    size_t close = address.find(']');
    // The port is required here: "[::1]:80" passes, "[::1]" doesn't. substr() at the very end of
    // the text gives an empty view and doesn't throw.
    if (close == std::string_view::npos || address.substr(close + 1, 1) != ":") return false;
    return loopbackV6(address.substr(1, close - 1)) && portNumber(address.substr(close + 2));
  }
  size_t colon = address.find(':');
  // More than one colon means IPv6 without brackets, where the port can't be told from the
  // address.
  if (colon == std::string_view::npos || address.rfind(':') != colon) return false;
  std::string_view host = address.substr(0, colon);
  return (asciiLower(host) == "localhost" || loopbackV4(host)) &&
         portNumber(address.substr(colon + 1));
}

std::string targetPath(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  if (!target.starts_with("/")) return "";
  // The query is cut off before decoding, so an escaped question mark stays in the path:
  // "/a%3Fb?c" gives "/a?b".
  std::string_view path = target.substr(0, target.find('?'));
  auto decoded = unescape(path, false);
  return decoded ? *decoded : "";
}

std::optional<std::string> queryValue(std::string_view target, std::string_view name) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Splitting comes before decoding, so escaped separators stay inside a value: "q=a%26b" gives
    // "a&b". A name without "=" has an empty value, which differs from the nullopt for a missing
    // name.
    auto key = unescape(pair.substr(0, eq), true);
    auto value = unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    // The first match wins. A pair with a broken escape is skipped and the search goes on.
    if (key && value && *key == name) return value;
  }
  return std::nullopt;
}

std::string addressHost(std::string_view address) {
  if (address.starts_with("[")) {
    size_t close = address.find(']');
    if (close != std::string_view::npos) return std::string(address.substr(1, close - 1));
  }
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || address.find(':') != colon) return std::string(address);
  return std::string(address.substr(0, colon));
}

bool hostAllowed(std::string_view host, std::string_view addrHost) {
  std::string name;
  std::string_view port;
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = asciiLower(host.substr(1, close - 1));
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
    // An empty `addrHost` allows no extra name; without that test an empty name would match it.
    if (!loopbackV6(name) && (addrHost.empty() || name != asciiLower(addrHost))) return false;
  } else {
    size_t colon = host.find(':');
    if (colon != std::string_view::npos && host.rfind(':') != colon) return false;
    name = asciiLower(host.substr(0, colon));
    port = colon == std::string_view::npos ? std::string_view() : host.substr(colon + 1);
    bool known = name == "localhost" || name == "localhost." || loopbackV4(name) ||
                 (!addrHost.empty() && name == asciiLower(addrHost));
    if (!known) return false;
  }
  // all_of() is true for an empty range, so a missing port passes.
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string urlOrigin(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return "";
  size_t end = url.find_first_of("/?#", scheme + 3);
  // When nothing follows the authority, `end` is npos and the length is huge, but substr() stops
  // at the end of the text.
  std::string_view authority = url.substr(scheme + 3, end - (scheme + 3));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty()) return "";
  return asciiLower(url.substr(0, scheme)) + "://" + asciiLower(authority);
}

std::string urlHost(std::string_view url) {
  std::string origin = urlOrigin(url);
  if (origin.empty()) return "";
  return addressHost(std::string_view(origin).substr(origin.find("://") + 3));
}

}  // namespace tarvo
