#pragma once

#include "base/json_decode.h"
#include "engine/records.h"

namespace tarvo {

// Reads the records back from their JSON form (the saved report, the browser result bodies),
// under the lenient rules of FieldDecoder.
void decodeFields(FieldDecoder& d, LogEntry& e);
void decodeFields(FieldDecoder& d, Metric& m);
void decodeFields(FieldDecoder& d, Finding& f);
void decodeFields(FieldDecoder& d, Score& s);
void decodeFields(FieldDecoder& d, Sample& s);
void decodeFields(FieldDecoder& d, Stage& s);
void decodeFields(FieldDecoder& d, Report& r);
void decodeFields(FieldDecoder& d, BrowserGPU& g);
void decodeFields(FieldDecoder& d, BrowserDisplay& b);
void decodeFields(FieldDecoder& d, BrowserAudio& a);

}  // namespace tarvo
