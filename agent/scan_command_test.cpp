// The command words through the real program: what each prints and the exit statuses a script
// judges a scan by. The machine is the laptop of the PowerShell stand-in's shared fixtures;
// the site is on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "agent/test_agent_program.h"
#include "base/text_format.h"
#include "engine/options.h"
#include "platform/process.h"
#include "testing/test_support.h"
#include "web/embedded.h"
#include "web/test_http.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

const std::string kAgent = TARVO_AGENT_PATH;

using testing::exitStatus;
using testing::runAgent;

// The path on the summary's "Report: " line, or "".
std::string reportPathIn(const std::string& output) {
  size_t at = output.rfind("\nReport: ");
  if (at == std::string::npos) return "";
  size_t end = output.find('\n', at + 1);
  return output.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
}

// A scan's surroundings: the stand-in answering the PowerShell queries, the report folder of
// the test's own (the roaming folder of wine's prefix under wine, whose reports are removed by
// path), and a site nothing answers on.
class ScanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    oldConfig_ = environmentVariable("XDG_CONFIG_HOME");
    oldProbes_ = environmentVariable("TARVO_PROBES");
    ASSERT_TRUE(setEnvironmentVariable("XDG_CONFIG_HOME", config_.path().string()));
    ASSERT_TRUE(setEnvironmentVariable("TARVO_PROBES", "powershell"));
  }
  void TearDown() override {
    (void)setEnvironmentVariable("XDG_CONFIG_HOME", oldConfig_);
    (void)setEnvironmentVariable("TARVO_PROBES", oldProbes_);
    for (const auto& path : reports_) std::filesystem::remove(path);
  }

  // Runs `scan` with `args` after the agent's own options and notes the report for removal.
  ProcessOutput scan(std::vector<std::string> args,
                     const std::string& site = "http://127.0.0.1:9") {
    std::vector<std::string> all = {"-site", site, "scan"};
    all.insert(all.end(), args.begin(), args.end());
    ProcessOutput out = runAgent(all);
    if (std::string path = reportPathIn(out.output); !path.empty()) reports_.push_back(path);
    return out;
  }

  FakePowerShell ps_{/*shared=*/true};
  TempFolder config_;
  std::optional<std::string> oldConfig_, oldProbes_;
  std::vector<std::string> reports_;
};

TEST_F(ScanCommand, ExitStatusFollowsThePassMark) {
  struct Case {
    std::string tests;
    int status;
    std::string head;
  };
  // A targeted scan scores its named stage alone: the laptop's security passes, its system
  // log's hardware errors do not.
  for (const auto& c : {Case{"security", 0,
                             "Grade A+ · 95/100 · Excellent — no weak component "
                             "found\nPassed\n"},
                        Case{"stability", 3,
                             "Grade D · 69/100 · Marginal — investigate the "
                             "low-scoring components\nBelow the pass mark\n"}}) {
    ProcessOutput out = scan({"-tests", c.tests});
    EXPECT_EQ(exitStatus(out), c.status) << out.output;
    EXPECT_NE(out.output.find(c.head), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("inventory started\n"), std::string::npos) << out.output;
    const std::string path = reportPathIn(out.output);
    ASSERT_FALSE(path.empty()) << out.output;
    EXPECT_TRUE(path.ends_with(".json")) << path;
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
}

TEST_F(ScanCommand, UploadPrintsTheAddressOrEndsWithStatusFour) {
  testing::TestSite site;
  const std::string token = "kept-secret_0123456789abcdefghijk";
  site.answer(201, R"({"id":"abc","url":"/r/abc","deleteToken":")" + token + R"("})");
  ProcessOutput out = scan({"-tests", "security", "-upload"}, site.base() + "/");
  EXPECT_EQ(exitStatus(out), 0) << out.output;
  EXPECT_TRUE(out.output.ends_with("\nUploaded: " + site.base() + "/r/abc")) << out.output;
  // The token that takes the report back is kept beside it, never printed.
  auto receipt = std::filesystem::path(reportPathIn(out.output)).replace_extension(".upload.json");
  reports_.push_back(receipt.string());
  std::ifstream in(receipt, std::ios::binary);
  auto kept =
      nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  ASSERT_TRUE(kept.is_object()) << receipt;
  EXPECT_EQ(kept.value("deleteToken", ""), token);
  EXPECT_EQ(kept.value("url", ""), site.base() + "/r/abc");
  EXPECT_EQ(out.output.find(token), std::string::npos) << out.output;
  ASSERT_TRUE(site.last());
  EXPECT_EQ(site.last()->target, "/api/deep-reports");
  auto sent = nlohmann::json::parse(site.last()->body);
  EXPECT_EQ(sent["overall"]["percent"], 95);

  // A site that refuses, and one that answers with an error: the report is kept all the same.
  site.answer(503, "busy");
  for (const std::string& base : {std::string("http://127.0.0.1:9"), site.base()}) {
    out = scan({"-tests", "security", "-upload"}, base);
    EXPECT_EQ(exitStatus(out), 4) << out.output;
    EXPECT_NE(out.output.find("tarvo-deep-scan: upload failed: "), std::string::npos) << out.output;
    EXPECT_TRUE(std::filesystem::exists(reportPathIn(out.output))) << out.output;
  }
  EXPECT_NE(out.output.find("upload failed: busy"), std::string::npos) << out.output;
}

TEST_F(ScanCommand, AReportThatCannotBeWrittenOutEndsWithStatusOne) {
  ProcessOutput out =
      scan({"-tests", "security", "-out", (config_.path() / "missing" / "r.json").string()});
  EXPECT_EQ(exitStatus(out), 1) << out.output;
  EXPECT_NE(out.output.find("tarvo-deep-scan: -out: "), std::string::npos) << out.output;
  EXPECT_TRUE(std::filesystem::exists(reportPathIn(out.output))) << out.output;
}

TEST(Commands, WordsAndTheirUsageErrors) {
  const std::string listing = usageText(kAgent, std::string(buildSite()));
  EXPECT_TRUE(
      listing.ends_with("\nCommands: scan, history, version (run 'tarvo-deep-scan COMMAND -h')\n"));
  Options defaults;
  defaults.site = std::string(buildSite());
  ScanOptionsOutcome scanListing = parseScanOptions({"-h"}, kAgent, defaults);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // "" when only the status is checked
  };
  const Case cases[] = {
      {{"frobnicate"}, 2, "unknown command \"frobnicate\"\n" + listing},
      {{"-no-open", "Scan"}, 2, "unknown command \"Scan\"\n" + listing},
      {{"scan", "-h"}, 0, scanListing.message},
      {{"scan", "-bogus"}, 2, ""},
      {{"scan", "-tests", "cpu,memroy"}, 2, ""},
      {{"scan", "now"}, 2, ""},
      {{"version", "-x"}, 2, ""},
  };
  for (const auto& c : cases) {
    ProcessOutput out = runAgent(c.args);
    EXPECT_EQ(exitStatus(out), c.status) << c.args[0] << ": " << out.output;
    if (!c.output.empty()) {
      EXPECT_EQ(out.output, trimSpace(c.output)) << c.args[0];
    }
  }

  ProcessOutput version = runAgent({"version"});
  EXPECT_FALSE(version.error);
  EXPECT_TRUE(version.output.starts_with("tarvo-deep-scan ")) << version.output;
  EXPECT_EQ(version.output.find('\n'), std::string::npos) << version.output;
}

}  // namespace
}  // namespace tarvo
