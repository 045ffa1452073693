#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "engine/records.h"

namespace tarvo {

// Readings the machine may not have given, and how every stage shows them.
//
// A probe marks a figure it could not read with 0 and a text it could not read with "": no size,
// clock, rate, capacity or temperature a probe reads is truly 0. Such a reading is shown as
// kNotReported with no unit, never as a measured 0, and a composed text (a summary, a disk or
// adapter line, a progress or log text) leaves it out rather than print an empty field.
//
// The readings with an absent form:
//   - temperatures (°C), refresh rates (Hz), video memory (MB), battery capacities (Wh), the
//     installed, available and free memory and space (GB, MB), core and thread counts, the
//     average processor load under the processor stage's full load: absent at 0;
//   - display modes: absent when either side is 0, or as the bare "x" of an empty query;
//   - every text a probe reads (names, driver versions, link speeds): absent when blank;
//   - the charge of a battery that is not there, the processor retention before the processor
//     stage has measured it, the latency when no connection succeeded and the rate of a
//     transfer that failed: the stage knows these, and passes none.
// Counts of listed things (disks, adapters, events) and the agent's own measurements have no
// absent form: 0 of them is a true 0. Scores are made from the raw readings, not from these.

inline constexpr std::string_view kNotReported = "not reported";

// The figure, or none when it is 0, below 0 or not a number.
std::optional<double> reported(double value);

// The text, or none when it holds nothing but white space.
std::optional<std::string> reportedText(const std::string& text);

// "WxH", or none when either side is 0 or below.
std::optional<std::string> reportedMode(int64_t width, int64_t height);

// A "WxH" text as a query interpolates it, or none when either number is missing ("x", "").
std::optional<std::string> reportedMode(const std::string& text);

// The figure in `fmt` with `unit`, or kNotReported with no unit. `fmt` takes one double.
Metric readingMetric(std::string label, std::optional<double> value, const char* fmt,
                     std::string unit = {});

// The text unchanged, or kNotReported when it is blank.
Metric textMetric(std::string label, const std::string& text);

// The parts that are present and not empty, joined by `separator`: a missing part leaves
// neither a blank field nor a stray separator.
std::string joinPresent(std::initializer_list<std::optional<std::string>> parts,
                        std::string_view separator = " · ");

}  // namespace tarvo
