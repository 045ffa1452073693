// The history command through the real program, natively and under wine: the saved reports
// of this machine's report folder as a table, as JSON, and two of them side by side.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "agent/history_text.h"
#include "agent/test_agent_program.h"
#include "engine/app.h"
#include "engine/json_writer.h"
#include "engine/report_file.h"
#include "engine/report_history.h"
#include "engine/test_stages.h"
#include "platform/process.h"
#include "testing/test_support.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

using testing::exitStatus;
using testing::runAgent;

using testing::ranStage;

Report processorReport(const std::string& createdAt, const std::string& mops, int64_t score) {
  Report r;
  r.id = newID();
  r.createdAt = createdAt;
  r.overall = {.percent = score, .grade = score > 80 ? "A" : "B", .verdict = "", .pass = true};
  Stage cpu = ranStage("cpu", "Processor", "done", score);
  cpu.metrics = {metricUnit("Single-core", mops, "Mops/s")};
  r.stages = {cpu};
  r.environment = {{"targeted", true}};
  return r;
}

// Two reports seeded in the folder the program reads: a folder of the test's own natively, the
// roaming folder of wine's prefix under wine (dated far ahead, so they head its listing, and
// removed by path).
TEST(HistoryCommand, ListsComparesAndRefusesBadUse) {
  TempFolder config;
  const auto oldConfig = environmentVariable("XDG_CONFIG_HOME");
  ASSERT_TRUE(setEnvironmentVariable("XDG_CONFIG_HOME", config.path().string()));
  auto folder = machineReportFolder();
  ASSERT_TRUE(folder) << folder.error().message;
  std::filesystem::create_directories(*folder);
  const Report older = processorReport("2999-01-01T10:00:00Z", "400.0", 80);
  // One id in 64 begins with "-", like an option; the second id of -compare may be one.
  const Report newer = [] {
    Report r = processorReport("2999-01-02T10:00:00Z", "412.5", 85);
    r.id[0] = '-';
    return r;
  }();
  for (const Report* r : {&older, &newer})
    std::ofstream(savedReportPath(*folder, r->id), std::ios::binary) << *encodeIndented(*r);

  ProcessOutput table = runAgent({"history"});
  EXPECT_EQ(exitStatus(table), 0) << table.output;
  EXPECT_TRUE(table.output.starts_with("ID  ")) << table.output;
  const size_t newerAt = table.output.find(newer.id), olderAt = table.output.find(older.id);
  EXPECT_LT(newerAt, olderAt) << table.output;
  EXPECT_NE(olderAt, std::string::npos) << table.output;
  EXPECT_NE(table.output.find(newer.id + "  2999-01-02T10:00:00Z  A      85     0:00  targeted\n"),
            std::string::npos)
      << table.output;

  ProcessOutput json = runAgent({"history", "-json"});
  EXPECT_EQ(exitStatus(json), 0) << json.output;
  auto listing = nlohmann::json::parse(json.output, nullptr, false);
  ASSERT_TRUE(listing.is_object()) << json.output;
  EXPECT_EQ(listing["reports"][0]["id"], newer.id);
  EXPECT_EQ(listing["reports"][1]["id"], older.id);

  ProcessOutput compared = runAgent({"history", "-compare", older.id, newer.id});
  EXPECT_EQ(exitStatus(compared), 0) << compared.output;
  EXPECT_NE(compared.output.find("Processor      80      85             +5 better\n"),
            std::string::npos)
      << compared.output;
  EXPECT_NE(compared.output.find("  Single-core  400.0   412.5  Mops/s  +12.5 better"),
            std::string::npos)
      << compared.output;

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string start;  // how the output begins
  };
  for (const auto& c : {Case{{"history", "-h"}, 0, "Usage of "},
                        Case{{"history", "now"}, 2, "unexpected argument \"now\""},
                        Case{{"history", "-compare", older.id}, 2, "-compare needs two"},
                        Case{{"history", "-compare", older.id, "AAAAAAAAAAAA"},
                             1,
                             "tarvo-deep-scan: no saved report AAAAAAAAAAAA"},
                        Case{{"history", "-compare", "../x", newer.id},
                             1,
                             "tarvo-deep-scan: \"../x\" is not a report id"}}) {
    ProcessOutput out = runAgent(c.args);
    EXPECT_EQ(exitStatus(out), c.status) << c.args.back() << ": " << out.output;
    EXPECT_TRUE(out.output.starts_with(c.start)) << out.output;
  }

  for (const Report* r : {&older, &newer}) std::filesystem::remove(savedReportPath(*folder, r->id));
  (void)setEnvironmentVariable("XDG_CONFIG_HOME", oldConfig);
}

TEST(HistoryText, ChangesShowTheirSignAndNoMoreDecimalsThanNeeded) {
  struct Case {
    double change;
    const char* text;
  };
  for (auto [change, text] :
       {Case{5, "+5"}, Case{-0.25, "-0.25"}, Case{0, "0"}, Case{12.3, "+12.3"}})
    EXPECT_EQ(changeText(change), text) << change;
}

}  // namespace
}  // namespace tarvo
