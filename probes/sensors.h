#pragma once

#include <string>

#include "platform/json_decode.h"

namespace tarvo {

// One reading of the processor's load and clock and of the first ACPI thermal zone.
// A temperature of 0 stands for "no reading".
struct SensorSnapshot {
  double load = 0;   // percent, averaged over all processor objects, one decimal
  double mhz = 0;    // current clock, averaged over all processor objects
  double tempC = 0;  // first thermal zone, one decimal; 0 when no zone can be read
};

void decodeFields(FieldDecoder& d, SensorSnapshot& s);

// The PowerShell script of the sensor snapshot query; prints one compact JSON object with the
// keys "load", "mhz" and "tempC".
const std::string& sensorScript();

// Runs the sensor snapshot query. Any failure (no PowerShell, time-out, output that does not
// decode) gives a snapshot of three zeros; nothing is made up.
SensorSnapshot collectSensors();

}  // namespace tarvo
