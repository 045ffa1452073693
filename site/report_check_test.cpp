/*
 * Tests reportProblem against one valid report made by the agent's own encoder. The first test
 * holds what must pass; the second breaks a fresh copy for each case and compares the whole
 * message, so a change of wording in the checker has to be made here as well.
 */
#include "site/report_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/json_writer.h"
#include "site/test_reports.h"

namespace tarvo {
namespace {

using nlohmann::json;
using L = ReportLimits;

// Encoding a Report and parsing it back gives the JSON as the encoder writes it, so a format
// change that the checker refuses shows up in the first test. The third stage gets one metric and
// one finding, and the report one finding and one sample, because cases below break them in place.
json validReport() {
  Report r = testing::agentReport("12.0 Mops/s single");
  r.stages[2].metrics = {metricUnit("Read", "12.5", "GB/s")};
  r.stages[2].findings = {finding("info", "Fine", "All good", "")};
  r.findings = r.stages[2].findings;
  r.samples = {{.t = 0.5, .cpu = 12, .label = "cpu"}};
  r.system = Json{{"cpu", "Ryzen"}, {"cores", 8}, {"ramGb", nullptr}, {"gpus", {"A", "B"}}};
  r.environment = Json{{"admin", false}, {"tests", Json::array()}, {"version", 1}};
  return json::parse(encodeCompact(r).value());
}

// Gives an array of n copies; starting from json::array() makes zero copies an empty list and not
// null.
json repeated(const json& item, size_t n) {
  json list = json::array();
  for (size_t i = 0; i < n; ++i) list.push_back(item);
  return list;
}

TEST(ReportCheck, TakesWhatTheAgentWritesAndLargerMembersUpToTheLimits) {
  EXPECT_EQ(reportProblem(validReport()), "");
  EXPECT_EQ(reportProblem(json::parse(testing::maximalReport())), "");
  // Members the format does not name are left alone.
  json extra = validReport();
  extra["future"] = {{"x", {1, 2}}};
  extra["stages"][0]["future"] = true;
  extra["system"]["disks"] = {{{"name", "SSD"}, {"sizeGb", 931.5}}};
  EXPECT_EQ(reportProblem(extra), "");
}

TEST(ReportCheck, NamesTheFirstViolation) {
  const json metric = {{"label", "x"}, {"value", "1"}};
  const json finding = {{"severity", "warn"}, {"title", "t"}, {"detail", "d"}};
  // One byte over the limit, which is the 65537 in the messages below.
  const std::string longText(L::kTextBytes + 1, 'a');
  // `change` damages the report in place, and `want` is the complete message.
  struct Case {
    std::function<void(json&)> change;
    std::string want;
  };
  // Indexes count from 0 and messages from 1, so ["stages"][2] is "stage 3". Assigning {} stores
  // null, hence "must be a list". The twelfth stage repeats the first one's key, yet the count is
  // named, because it is tested before any stage is opened.
  const Case cases[] = {
      {[](json& r) { r = json::array(); }, "a report is a JSON object"},
      {[](json& r) { r.erase("hostname"); }, "\"hostname\" is missing"},
      {[](json& r) { r["version"] = "1"; }, "\"version\" must be a whole number"},
      {[](json& r) { r["version"] = 2; }, "\"version\" must be 1"},
      {[](json& r) { r["admin"] = 1; }, "\"admin\" must be true or false"},
      {[](json& r) { r["overall"]["percent"] = 87.5; },
       "overall: \"percent\" must be a whole number"},
      {[](json& r) { r["stages"] = {}; }, "\"stages\" must be a list"},
      {[](json& r) { r["stages"].push_back(r["stages"][0]); }, "12 stages, at most 11"},
      {[](json& r) { r["stages"][2]["key"] = "fan"; }, "stage 3: no stage is called \"fan\""},
      {[](json& r) { r["stages"][4]["key"] = "cpu"; }, "stage 5: a second \"cpu\" stage"},
      {[](json& r) { r["stages"][1]["status"] = "fine"; },
       "stage 2: \"status\" must be one of pending, running, done, warn, error, skipped"},
      {[](json& r) { r["stages"][1]["durationMs"] = "5"; },
       "stage 2: \"durationMs\" must be a whole number"},
      {[&](json& r) { r["stages"][2]["metrics"] = repeated(metric, 612); },
       "stage 3: 612 metrics, at most 500"},
      {[&](json& r) { r["stages"][2]["findings"] = repeated(finding, 201); },
       "stage 3: 201 findings, at most 200"},
      {[](json& r) { r["stages"][2]["metrics"][0]["value"] = 12.5; },
       "stage 3, metric 1: \"value\" must be text"},
      {[](json& r) { r["stages"][2]["findings"][0]["severity"] = "low"; },
       "stage 3, finding 1: \"severity\" must be one of critical, warn, info"},
      {[&](json& r) { r["stages"][0]["summary"] = longText; },
       "stage 1: \"summary\" is 65537 bytes, at most 65536"},
      {[](json& r) { r["system"]["adapters"] = repeated("eth", 501); },
       "system: \"adapters\" holds 501 entries, at most 500"},
      {[&](json& r) {
         // Each text in a list is measured by itself, so "A" passes, and the message gives the key
         // of the list and not the position of the entry.
         r["system"]["gpus"] = {"A", longText};
       },
       "system: \"gpus\" is 65537 bytes, at most 65536"},
      {[&](json& r) { r["findings"] = repeated(finding, 2201); }, "2201 findings, at most 2200"},
      {[](json& r) { r["findings"][0].erase("detail"); }, "finding 1: \"detail\" is missing"},
      {[](json& r) { r["samples"] = repeated(r["samples"][0], 2001); },
       "2001 samples, at most 2000"},
      {[](json& r) { r["samples"][0]["cpu"] = "12"; }, "sample 1: \"cpu\" must be a number"},
      {[](json& r) { r["environment"]["tests"] = "cpu"; }, "environment: \"tests\" must be a list"},
      // Only the first of two problems is named.
      {[](json& r) {
         // Stage 2 is checked completely before stage 6 is reached, so the unknown key there is
         // not seen.
         r["stages"][1]["score"] = "high";
         r["stages"][5]["key"] = "fan";
       },
       "stage 2: \"score\" must be a whole number"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so the damage of one cannot reach the next.
    json r = validReport();
    c.change(r);
    EXPECT_EQ(reportProblem(r), c.want);
  }
}

}  // namespace
}  // namespace tarvo
