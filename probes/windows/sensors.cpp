/*
 * Runs the sensor script and decodes its JSON into a SensorSnapshot.
 */
#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"
#include "probes/windows/record_decode.h"
#include "probes/windows/scripts.h"

namespace tarvo {

SensorSnapshot collectSensors() {
  SensorSnapshot s;
  // Returns a new snapshot instead of s, so nothing a failed call left in s reaches the caller.
  if (!psJSON(std::string(scripts::kSensors), s)) return SensorSnapshot{};
  return s;
}

}  // namespace tarvo
