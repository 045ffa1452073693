// PowerShell's standard output as the collectors decode it, through the same steps psJSON and
// psJSONArray take once the process has finished. The first byte picks the record and whether
// the run ended with a failed exit status ('0'..'8': clean exit, '9'..'A': exit status 1); the
// rest is the output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "platform/process.h"
#include "probes/records.h"
#include "probes/windows/powershell.h"
#include "probes/windows/record_decode.h"

namespace tarvo {
namespace {

using nlohmann::json;

template <typename T>
void decode(const ProcessOutput& run, bool asList) {
  T target{};
  (void)detail::decodeOutput(run, target, asList);
}

// The stages read the inventory dictionary through these converters, member by member.
void decodeInventory(const ProcessOutput& run) {
  json system = json::object();
  if (!detail::decodeOutput(run, system, /*asList=*/false)) return;
  for (const auto& [key, value] : system.items()) {
    (void)toFloat(&value);
    (void)toInt(jsonAt(system, key));
    for (const auto& item : toSlice(&value)) (void)toInt(&item);
  }
}

}  // namespace
}  // namespace tarvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvo;
  if (size == 0) return 0;
  constexpr unsigned kKinds = 9;
  unsigned pick = static_cast<uint8_t>(data[0] - '0');
  ProcessOutput run{.output = std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
                    .error = std::nullopt};
  if ((pick / kKinds) % 2 == 1) run.error = Error{"exit status 1"};
  switch (pick % kKinds) {
    case 0:
      decode<std::vector<DiskHealth>>(run, true);
      break;
    case 1:
      decode<std::vector<NetAdapter>>(run, true);
      break;
    case 2:
      decode<SensorSnapshot>(run, false);
      break;
    case 3:
      decode<PowerInfo>(run, false);
      break;
    case 4:
      decode<SecurityInfo>(run, false);
      break;
    case 5:
      decode<StabilityInfo>(run, false);
      break;
    case 6:
      decodeInventory(run);
      break;
    case 7:  // the sound devices
      decode<std::vector<std::string>>(run, true);
      break;
    case 8:
      decode<std::vector<json>>(run, true);
      break;
  }
  return 0;
}
