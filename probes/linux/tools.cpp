#include "probes/linux/tools.h"

#include <cmath>

#include "base/json_decode.h"

namespace tarvo {

std::optional<nlohmann::json> toolJSON(std::string_view output) {
  auto start = output.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  // A document cut short (a tool killed at its limit) is no reading at all.
  auto value = firstJsonValue(std::string(output.substr(start)), "", 512);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

double roundHalfEven(double value, int decimals) {
  // .NET scales, rounds to the nearest integer with ties to even, and scales back.
  double scale = std::pow(10.0, decimals);
  return std::nearbyint(value * scale) / scale;
}

}  // namespace tarvo
