#pragma once

#include "base/json_decode.h"
#include "probes/records.h"

namespace tarvo {

// The JSON keys of the probe records as the PowerShell scripts print them.
void decodeFields(FieldDecoder& d, DiskHealth& h);
void decodeFields(FieldDecoder& d, NetAdapter& a);
void decodeFields(FieldDecoder& d, SensorSnapshot& s);
void decodeFields(FieldDecoder& d, PowerInfo& p);
void decodeFields(FieldDecoder& d, SecurityInfo& s);
// "topIssues" may arrive as a bare text: Windows PowerShell unrolls a one-element list.
void decodeFields(FieldDecoder& d, StabilityInfo& s);

}  // namespace tarvo
