/*
 * Reads processor load, clock and temperature by running one PowerShell script and decoding the
 * JSON it prints.
 */
#include "probes/sensors.h"

#include "probes/powershell.h"

namespace tarvo {

// These keys must match the property names in the script's last line.
void decodeFields(FieldDecoder& d, SensorSnapshot& s) {
  d.field("load", s.load);
  d.field("mhz", s.mhz);
  d.field("tempC", s.tempC);
}

// $t stays 0 without a thermal zone; a raw 3032 gives 303.2 - 273.15 = 30.05 before rounding.
const std::string& sensorScript() {
  // MSAcpi_ThermalZoneTemperature reports tenths of a kelvin.
  static const std::string script =
      "$cpu=Get-CimInstance Win32_Processor | Measure-Object -Property LoadPercentage -Average\n"
      "$clock=Get-CimInstance Win32_Processor | Measure-Object -Property CurrentClockSpeed "
      "-Average\n"
      "$temp=Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature "
      "-ErrorAction SilentlyContinue | Select-Object -First 1\n"
      "$t=0.0\n"
      "if($temp){$t=[math]::Round(($temp.CurrentTemperature/10)-273.15,1)}\n"
      "[pscustomobject]@{load=[math]::Round($cpu.Average,1); mhz=$clock.Average; tempC=$t} | "
      "ConvertTo-Json -Compress";
  return script;
}

SensorSnapshot collectSensors() {
  SensorSnapshot s;
  // A fresh snapshot keeps the three zeros, whatever a failed decode left in s.
  if (!psJSON(sensorScript(), s)) return SensorSnapshot{};
  return s;
}

}  // namespace tarvo
