/*
 * Checks the line between absent and present readings, and that absence shows as "not reported" or
 * as nothing in joined text.
 */
#include "engine/readings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo {
namespace {

TEST(Readings, ZeroBlankAndEmptyModesAreAbsent) {
  for (double absent : {0.0, -1.0, std::nan("")}) EXPECT_FALSE(reported(absent)) << absent;
  // A tiny positive value is still a reading, even though a format such as "%.0f" would print it
  // as 0.
  EXPECT_EQ(reported(0.04), 0.04);
  EXPECT_FALSE(reportedText(""));
  EXPECT_FALSE(reportedText(" \t"));
  EXPECT_EQ(reportedText(" Intel "), " Intel ");  // a present text is shown as read

  struct Case {
    std::string text;
    bool present;
  };
  // Covers a missing side, a zero side and text with no "x" at all; one bad side is enough to make
  // the mode absent.
  for (const auto& c :
       {Case{"1920x1080", true}, Case{"x", false}, Case{"", false}, Case{"0x0", false},
        Case{"1920x", false}, Case{"x1080", false}, Case{"1920x0", false}, Case{"wide", false}})
    EXPECT_EQ(reportedMode(c.text).has_value(), c.present) << c.text;
  EXPECT_EQ(reportedMode(2560, 1600), "2560x1600");
  EXPECT_FALSE(reportedMode(0, 1080));
}

TEST(Readings, AbsentMetricHasNoUnitAndPresentKeepsItsFormat) {
  // The unit sits in the format here, so this also shows that the format is not applied to an
  // absent value.
  EXPECT_EQ(readingMetric("Refresh", reported(0), "%.0f Hz"), metric("Refresh", "not reported"));
  EXPECT_EQ(readingMetric("Temperature", std::nullopt, "%.1f", "°C"),
            metric("Temperature", "not reported"));
  // 52.36 is rounded to one decimal by the format, giving 52.4.
  EXPECT_EQ(readingMetric("Temperature", reported(52.36), "%.1f", "°C"),
            metricUnit("Temperature", "52.4", "°C"));
  EXPECT_EQ(textMetric("Driver", " "), metric("Driver", "not reported"));
  EXPECT_EQ(textMetric("Driver", "31.0.101.4502"), metric("Driver", "31.0.101.4502"));
}

TEST(Readings, JoinLeavesNoEmptyFieldOrStraySeparator) {
  EXPECT_EQ(joinPresent({"eth0", "Up", ""}), "eth0 · Up");
  EXPECT_EQ(joinPresent({std::nullopt, "Up", std::nullopt, "1 Gbps"}), "Up · 1 Gbps");
  // With every part absent the result is empty, without a lone separator.
  EXPECT_EQ(joinPresent({std::nullopt, ""}), "");
  EXPECT_EQ(joinPresent({"NVIDIA", "546.33"}, " "), "NVIDIA 546.33");
}

}  // namespace
}  // namespace tarvo
