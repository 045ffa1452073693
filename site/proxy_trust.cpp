/*
 * Works out the client address of a request that may have come through proxies. addressBytes turns
 * IPv4 and IPv6 alike into 16 bytes, so a block test is one masked comparison. parseTrustedProxies
 * builds the blocks beforehand, with IPv4 prefixes already moved to the 128-bit scale.
 * clientAddress tests the peer first, then splits the header that applies, turns its entries into
 * addresses and walks them from the end.
 */
#include "site/proxy_trust.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "base/text_format.h"

namespace tarvo {
namespace {

// The address in its IPv4-mapped IPv6 form when it is IPv4; none when it is no address.
std::optional<std::array<uint8_t, 16>> addressBytes(const std::string& text) {
  std::array<uint8_t, 16> bytes{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    bytes[10] = bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &v4, 4);
    return bytes;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(bytes.data(), &v6, 16);
    return bytes;
  }
  return std::nullopt;
}

bool isV4Mapped(const std::array<uint8_t, 16>& bytes) {
  for (int i = 0; i < 10; ++i)
    if (bytes[i] != 0) return false;
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

bool inBlock(const std::array<uint8_t, 16>& address, const AddressBlock& block) {
  int bits = block.prefix;
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((address[i] & mask) != (block.bytes[i] & mask)) return false;
  }
  return true;
}

// The entries of a comma-separated list, commas inside a quoted string left alone.
std::vector<std::string_view> listEntries(std::string_view text) {
  std::vector<std::string_view> entries;
  bool quoted = false, escaped = false;
  size_t start = 0;
  // The loop goes one step past the end, so the last entry is closed like one before a comma.
  // Empty text therefore gives one empty entry, and "a,,b" an empty one in the middle.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      const char c = text[i];
      if (escaped) {
        escaped = false;
        continue;
      }
      if (quoted && c == '\\') {
        escaped = true;
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (c != ',' || quoted) continue;
    }
    std::string_view entry = text.substr(start, i - start);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    entries.push_back(entry);
    start = i + 1;
  }
  return entries;
}

// The value of the "for" parameter of one Forwarded element, unquoted; none when it has none.
std::optional<std::string> forParameter(std::string_view element) {
  size_t start = 0;
  while (start <= element.size()) {
    // One "name=value" pair up to the next ";" outside quotes.
    size_t end = start;
    bool quoted = false;
    // A backslash inside quotes skips the next character too, which can carry `end` past the
    // element when the backslash is its last character; the min below brings it back.
    for (; end < element.size(); ++end) {
      if (quoted && element[end] == '\\') {
        ++end;
        continue;
      }
      if (element[end] == '"') quoted = !quoted;
      if (element[end] == ';' && !quoted) break;
    }
    std::string_view pair = element.substr(start, std::min(end, element.size()) - start);
    if (size_t eq = pair.find('='); eq != std::string_view::npos) {
      std::string name = asciiLower(trimSpace(std::string(pair.substr(0, eq))));
      std::string value = trimSpace(std::string(pair.substr(eq + 1)));
      if (name == "for") {
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          std::string unquoted;
          for (size_t i = 1; i + 1 < value.size(); ++i) {
            // The backslash goes and the character after it stays. One right before the closing
            // quote has nothing to escape and is kept.
            if (value[i] == '\\' && i + 2 < value.size()) ++i;
            unquoted += value[i];
          }
          return unquoted;
        }
        return value;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<AddressBlock>> parseTrustedProxies(std::string_view text) {
  std::vector<AddressBlock> blocks;
  for (std::string_view entry : listEntries(text)) {
    if (entry.empty() && text.find_first_not_of(" \t") == std::string_view::npos) continue;
    const std::string item(entry);
    const size_t slash = item.find('/');
    auto bytes = addressBytes(item.substr(0, slash));
    if (!bytes) return fail("\"" + item + "\" is no address or CIDR block");
    AddressBlock block{.bytes = *bytes, .prefix = 128};
    const int width = isV4Mapped(*bytes) && item.find(':') == std::string::npos ? 32 : 128;
    if (slash != std::string::npos) {
      const std::string bits = item.substr(slash + 1);
      // The length and digit tests stand before stoi, so it gets one to three digits and cannot
      // throw.
      if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != bits.npos ||
          std::stoi(bits) > width)
        return fail("\"" + item + "\" has no prefix length from 0 to " + std::to_string(width));
      block.prefix = std::stoi(bits) + (128 - width);
    }
    blocks.push_back(block);
  }
  return blocks;
}

std::optional<std::string> forwardedAddress(std::string_view node) {
  std::string text;
  // One colon means IPv4 with a port, since IPv6 text has at least two; bare IPv6 is taken whole.
  // Anything after a closing bracket is dropped unread.
  if (node.starts_with('[')) {
    size_t close = node.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    text = node.substr(1, close - 1);
  } else if (std::count(node.begin(), node.end(), ':') == 1) {
    text = node.substr(0, node.find(':'));  // IPv4 with a port
  } else {
    text = node;
  }
  auto bytes = addressBytes(text);
  if (!bytes) return std::nullopt;
  char shown[INET6_ADDRSTRLEN] = {};
  if (isV4Mapped(*bytes))
    inet_ntop(AF_INET, bytes->data() + 12, shown, sizeof shown);
  else
    inet_ntop(AF_INET6, bytes->data(), shown, sizeof shown);
  return std::string(shown);
}

bool ProxyTrust::trusts(std::string_view address) const {
  if (blocks_.empty()) return false;
  auto bytes = addressBytes(std::string(address));
  if (!bytes) return false;
  for (const AddressBlock& block : blocks_)
    if (inBlock(*bytes, block)) return true;
  return false;
}

std::string ProxyTrust::clientAddress(const std::string& peer, std::string_view forwarded,
                                      std::string_view forwardedFor) const {
  if (!trusts(peer)) return peer;
  std::vector<std::optional<std::string>> hops;
  // The choice depends only on whether Forwarded is blank: one without any "for" yields no hops
  // and does not fall back to X-Forwarded-For.
  if (!trimSpace(std::string(forwarded)).empty()) {
    for (std::string_view element : listEntries(forwarded)) {
      auto node = forParameter(element);
      // An element without "for" says nothing of the client; it is skipped.
      if (node) hops.push_back(forwardedAddress(*node));
    }
  } else {
    for (std::string_view entry : listEntries(forwardedFor))
      if (!entry.empty()) hops.push_back(forwardedAddress(entry));
  }
  for (size_t i = hops.size(); i-- > 0;) {
    if (!hops[i]) return peer;
    if (!trusts(*hops[i]) || i == 0) return *hops[i];
  }
  // Reached only when there were no hops, as the loop returns at index 0 at the latest.
  return peer;
}

}  // namespace tarvo
