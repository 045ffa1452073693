/*
 * Makes report ids from random bytes in URL-safe base64 and recognises text of that form.
 * isReportId looks only at length and alphabet, so a true result does not mean that such a report
 * exists.
 */
#include "site/report_id.h"

#include <array>
#include <cstdint>

#include "platform/system_info.h"

namespace tarvo {
namespace {

// A multiple of 3, so ids need no padding: 15 bytes give 20 characters.
constexpr size_t kIdBytes = 15;
constexpr size_t kIdLength = kIdBytes / 3 * 4;

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string base64(std::span<const unsigned char> bytes, bool urlSafe) {
  const std::string_view alphabet = urlSafe ? kUrlSafe : kStandard;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // n bytes fill n + 1 characters: a last group of one byte gives two, followed by "==" in the
    // standard alphabet and by nothing in the URL-safe one.
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (n > 1) v |= uint32_t{bytes[i + 1]} << 8;
    if (n > 2) v |= bytes[i + 2];
    for (size_t k = 0; k < 4; ++k) {
      if (k <= n)
        out += alphabet[(v >> (18 - 6 * k)) & 63];
      else if (!urlSafe)
        out += '=';
    }
  }
  return out;
}

Result<std::string> newReportId() {
  std::array<unsigned char, kIdBytes> bytes{};
  if (auto filled = cryptoRandom(bytes); !filled)
    return fail("report id: " + filled.error().message);
  return base64(bytes, true);
}

bool isReportId(std::string_view text) {
  if (text.size() != kIdLength) return false;
  for (char c : text)
    if (kUrlSafe.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace tarvo
