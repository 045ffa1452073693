/*
 * Turns raw probe readings into optional values, and those into metrics or joined text. The
 * reported functions decide whether a reading is present; readingMetric, textMetric and
 * joinPresent then show or skip it, so the rule for absence stays in one place.
 */
#include "engine/readings.h"

#include <cctype>
#include <cmath>

#include "base/text_format.h"

namespace tarvo {
namespace {

// Empty text is refused, so "1920x" has no valid height. The cast matters because isdigit is
// undefined for negative char values.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::optional<double> reported(double value) {
  // NaN needs its own test, since NaN <= 0 is false and it would pass as a reading.
  if (std::isnan(value) || value <= 0) return std::nullopt;
  return value;
}

std::optional<std::string> reportedText(const std::string& text) {
  if (trimSpace(text).empty()) return std::nullopt;
  return text;
}

std::optional<std::string> reportedMode(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  return format("%lldx%lld", static_cast<long long>(width), static_cast<long long>(height));
}

// Splits at the first "x", so a second one lands in the height and fails the digit test.
std::optional<std::string> reportedMode(const std::string& text) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  std::string_view width(text.data(), x), height(text.data() + x + 1, text.size() - x - 1);
  if (!allDigits(width) || !allDigits(height)) return std::nullopt;
  // Looks for a non-zero digit instead of converting, so a long number cannot overflow.
  if (width.find_first_not_of('0') == std::string_view::npos ||
      height.find_first_not_of('0') == std::string_view::npos)
    return std::nullopt;
  return text;
}

Metric readingMetric(std::string label, std::optional<double> value, const char* fmt,
                     std::string unit) {
  // The format is skipped too, so a unit written inside it disappears with the value.
  if (!value) return metric(std::move(label), std::string(kNotReported));
  return metricUnit(std::move(label), format(fmt, *value), std::move(unit));
}

Metric textMetric(std::string label, const std::string& text) {
  return metric(std::move(label), reportedText(text) ? text : std::string(kNotReported));
}

std::string joinPresent(std::initializer_list<std::optional<std::string>> parts,
                        std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!part || part->empty()) continue;
    // Testing the output, not the position, avoids a leading separator when the first parts are
    // absent.
    if (!out.empty()) out += separator;
    out += *part;
  }
  return out;
}

}  // namespace tarvo
