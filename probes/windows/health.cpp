// The health collectors: battery and thermal state, security configuration, event log.
#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"
#include "probes/windows/record_decode.h"
#include "probes/windows/scripts.h"

namespace tarvo {

PowerInfo collectPowerInfo() {
  PowerInfo p;
  // The battery status code does not decode into `status`; every other field that arrived
  // with the right kind stays filled.
  (void)psJSON(std::string(scripts::kPower), p);
  if (p.tempC == 0) p.tempC = collectSensors().tempC;
  return p;
}

SecurityInfo collectSecurityInfo() {
  SecurityInfo s;  // "Unknown" and false until the query says otherwise
  (void)psJSON(std::string(scripts::kSecurity), s);
  return s;
}

StabilityInfo collectStabilityInfo() {
  StabilityInfo s;
  if (auto r = psJSON(std::string(scripts::kStability), s); !r) {
    s.topIssues.push_back("Event log unavailable: " + r.error().message);
    return s;
  }
  s.available = true;
  return s;
}

}  // namespace tarvo
