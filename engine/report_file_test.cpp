/*
 * Saves a sample report through App and checks both what lands on disk and what the app then says
 * about it in snapshotJSON. The fixture tests each work in a temporary folder named after the
 * test, so they share no files. The failure cases block the save at different steps (no folder, no
 * rename, no encoding) and expect a logged message and no stray file. Choosing the folder is also
 * tested on its own through reportFolder, which takes its candidates as arguments.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/app.h"
#include "engine/catalogue.h"
#include "engine/json_writer.h"
#include "engine/records_decode.h"
#include "engine/report_file.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace tarvo {
namespace {

using ::testing::StartsWith;

// Builds a report whose values strain the encoder: markup characters, non-ASCII text, a zero
// duration, tiny and fractional numbers, and stages with and without metrics. The file names
// expected by the tests contain this id, so the two must change together.
Report sampleReport() {
  Report r;
  r.id = "AbC-_12345xy";
  r.createdAt = "2026-12-14T15:30:48Z";
  r.durationMs = 0;
  r.platform = "Windows amd64";
  r.hostname = "PC <1> & co";
  r.os = "Windows 11";
  r.admin = true;
  r.overall = {81, "B", "Good \u2014 one or two items need attention", true};
  r.stages = stageDefs();
  // Only the stage at index 1 gets metrics and findings. The others keep what stageDefs gave them,
  // which is where the empty lists in the saved text come from.
  r.stages[1].metrics = {metricUnit("Single-core", "410", "Mops/s"), metric("Threads", "8")};
  r.stages[1].findings = {finding("warn", "Hot", "96 \u00B0C", "Clean the fans")};
  r.stages[1].startedAt = "2026-12-14T15:30:49Z";
  r.stages[1].durationMs = 12500;
  r.findings = r.stages[1].findings;
  // Numbers such as 1e-7 and 1500.75 must come back exactly, because the round trip compares whole
  // reports with ==.
  r.samples = {{0.25, 97.5, 61, 0, 0, 0, "cpu"}, {1e-7, 0, 0, 1500.75, 0, 0, "storage"}};
  r.system = Json{{"cpu", "Ryzen"}, {"ramGB", 31.9}, {"gpus", Json::array({"A", "B"})}};
  r.environment = Json{{"admin", true},
                       {"agent", "tarvo-deep-scan"},
                       {"tests", Json::array()},
                       {"version", 1},
                       {"site", "https://tarvopc.example"}};
  return r;
}

// Binary mode keeps line breaks as they are on disk, which the byte comparisons need. A file that
// cannot be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The folder is cleared before the test as well as after it, so leftovers of an aborted run cannot
// upset the entry counts. It is not created here; a test that needs it to exist makes it first.
struct ReportFileFixture : ::testing::Test {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("tarvo-report-file-" +
       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  void SetUp() override { std::filesystem::remove_all(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(ReportFileFixture, SavedFileRoundTripsMemberForMember) {
  AppConfig config;
  // Neither "nested" nor "TarvoPC" exists yet, so the save has to create both levels.
  config.reportDir = dir / "nested" / "TarvoPC";
  App app(std::move(config));
  Report report = sampleReport();
  app.saveReport(report);

  auto file = dir / "nested" / "TarvoPC" / "deep-scan-AbC-_12345xy.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  Json state = Json::parse(app.snapshotJSON());
  // Compared as paths and not as strings, so a different but equivalent spelling of the separators
  // does not matter.
  EXPECT_EQ(std::filesystem::path(state["reportPath"].get<std::string>()), file);
  EXPECT_EQ(state["log"].back()["message"], "Report saved to " + file.string());
  EXPECT_EQ(state["log"].back()["level"], "ok");

  std::string text = readFile(file);
  // Pins the two-space indent and the order of the first members, not just their presence.
  EXPECT_THAT(text, StartsWith("{\n  \"version\": 1,\n  \"id\": \"AbC-_12345xy\",\n"));
  // The line break and exactly two spaces tie the match to the top-level member; a stage's own
  // durationMs is indented deeper. A zero must be written out, not dropped.
  EXPECT_NE(text.find("\n  \"durationMs\": 0,\n"), std::string::npos);
  EXPECT_NE(text.find("\"hostname\": \"PC \\u003c1\\u003e \\u0026 co\""), std::string::npos);
  EXPECT_NE(text.find("\"metrics\": [],"), std::string::npos) << "empty lists stay inline";
  EXPECT_EQ(text.back(), '}') << "no line break after the final brace";

  auto parsed = parseJson(text);
  ASSERT_TRUE(parsed);
  Report back;
  // Both members are reset first, so their equality with the original can only come from decoding
  // the file.
  back.system = Json();
  back.environment = Json();
  // decodeRecord returns an error if there is one, so having no value means success.
  EXPECT_FALSE(decodeRecord(*parsed, back).has_value());
  EXPECT_EQ(back, report);
  EXPECT_EQ(*encodeIndented(back), text);

  // Only the report is in the folder: no temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

// The example report in docs/ is one the agent saved; it must stay readable by the agent's own
// report reader, and re-encoding what was read must give the file back byte for byte.
TEST(ExampleReport, DecodesWithTheReportReaderAndEncodesBackUnchanged) {
  std::string text = readFile(TARVO_EXAMPLE_REPORT);
  ASSERT_FALSE(text.empty()) << TARVO_EXAMPLE_REPORT;
  auto parsed = parseJson(text);
  ASSERT_TRUE(parsed) << parsed.error().message;
  Report report;
  EXPECT_FALSE(decodeRecord(*parsed, report).has_value());
  EXPECT_EQ(report.version, 1);
  // These counts belong to the example file. Replacing it with a report that has other stages or
  // system members means changing them too.
  EXPECT_EQ(report.stages.size(), 11u);
  EXPECT_EQ(report.system.size(), 22u) << report.system.dump();
  auto again = encodeIndented(report);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, text);
}

TEST_F(ReportFileFixture, FolderThatCannotBeMadeLogsAWarning) {
  std::filesystem::create_directories(dir);
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the save starts.
  std::ofstream(dir / "plain-file") << "x";
  AppConfig config;
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // rights the user has.
  config.reportDir = dir / "plain-file" / "TarvoPC";
  App app(std::move(config));
  app.saveReport(sampleReport());
  Json state = Json::parse(app.snapshotJSON());
  EXPECT_FALSE(state.contains("reportPath"));
  EXPECT_EQ(state["log"].back()["level"], "warn");
  EXPECT_THAT(state["log"].back()["message"].get<std::string>(),
              StartsWith("Could not save report: "));
}

TEST_F(ReportFileFixture, FailedWriteLeavesNoTemporaryFile) {
  // The target name is taken by a non-empty folder, so the final rename fails.
  auto target = dir / "deep-scan-AbC-_12345xy.json";
  std::filesystem::create_directories(target);
  std::ofstream(target / "keep") << "x";
  AppConfig config;
  config.reportDir = dir;
  App app(std::move(config));
  app.saveReport(sampleReport());
  Json state = Json::parse(app.snapshotJSON());
  EXPECT_FALSE(state.contains("reportPath"));
  EXPECT_THAT(state["log"].back()["message"].get<std::string>(),
              StartsWith("Could not save report: "));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
      << "only the blocking folder remains";
}

TEST_F(ReportFileFixture, UnencodableReportIsNotWritten) {
  AppConfig config;
  config.reportDir = dir;
  App app(std::move(config));
  Report report = sampleReport();
  // JSON has no form for NaN, so the save fails while encoding.
  report.samples[0].cpu = std::nan("");
  app.saveReport(report);
  Json state = Json::parse(app.snapshotJSON());
  EXPECT_THAT(state["log"].back()["message"].get<std::string>(),
              StartsWith("Could not save report: "));
  // Either result is accepted: the folder was never made, or it was made and stayed empty. The
  // exists test comes first because is_empty throws on a missing path.
  EXPECT_TRUE(!std::filesystem::exists(dir) || std::filesystem::is_empty(dir));
}

TEST(ReportFolder, FirstAbsoluteFolderOrWhyThereIsNone) {
  // Built on the system's temporary folder because that is absolute on every platform, which a
  // literal such as "/config" would not be.
  const std::filesystem::path config = std::filesystem::temp_directory_path() / "config";
  const std::filesystem::path temporary = std::filesystem::temp_directory_path() / "tmp";
  const Result<std::filesystem::path> noConfig =
      fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  const Result<std::filesystem::path> noTemporary =
      fail("no usable temporary folder: No such file or directory");
  struct Case {
    Result<std::filesystem::path> config, temporary;
    Result<std::filesystem::path> want;
  };
  // An absolute configuration folder wins, and an error or a relative path falls through to the
  // temporary folder. When both are unusable, the message joins the two reasons, configuration
  // first.
  const Case cases[] = {
      {config, temporary, config / "TarvoPC"},
      {noConfig, temporary, temporary / "TarvoPC"},
      {std::filesystem::path("home/.config"), temporary, temporary / "TarvoPC"},
      {noConfig, noTemporary,
       fail("no folder to save it in: neither $XDG_CONFIG_HOME nor $HOME are defined; no usable "
            "temporary folder: No such file or directory")},
      {std::filesystem::path("home/.config"), std::filesystem::path("."),
       fail("no folder to save it in: the configuration folder \"home/.config\" is relative; no "
            "usable temporary folder: \".\" is relative")},
  };
  for (const auto& c : cases) {
    auto got = reportFolder(c.config, c.temporary);
    // Must hold before going on, since the branches below read the value or the error of both
    // sides.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got)
      EXPECT_EQ(*got, *c.want);
    else
      EXPECT_EQ(got.error().message, c.want.error().message);
  }
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    // The old value is recorded before the change, with no value standing for a variable that was
    // not set.
    saved_.emplace_back(name, environmentVariable(name));
    EXPECT_TRUE(setEnvironmentVariable(name, value)) << name;
  }
  ~ScopedEnvironment() {
    // Undone in reverse, so a name set twice ends at its first value: with a changed to b and then
    // c, b is restored first and a last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      EXPECT_TRUE(setEnvironmentVariable(it->first, it->second)) << it->first;
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ReportFileFixture, NoUsableFolderLeavesNothingInTheWorkingFolder) {
  if (runsOnWindows()) GTEST_SKIP() << "the folders come from the system, not the environment";
  std::filesystem::create_directories(dir);
  const auto workingFolder = std::filesystem::current_path();
  // The test runs inside its own empty folder, so a report saved to a relative path would show up
  // there.
  std::filesystem::current_path(dir);
  {
    ScopedEnvironment env;
    env.set("HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", "relative/config");
    // Points at a folder that does not exist, which rules out the temporary folder as well. The
    // fixture's dir was computed earlier and is not affected.
    env.set("TMPDIR", (dir / "missing").string());
    App app{AppConfig{}};
    app.saveReport(sampleReport());
    Json state = Json::parse(app.snapshotJSON());
    EXPECT_FALSE(state.contains("reportPath"));
    EXPECT_EQ(state["log"].back()["level"], "warn");
    EXPECT_THAT(state["log"].back()["message"].get<std::string>(),
                StartsWith("Could not save report: no folder to save it in: path in "
                           "$XDG_CONFIG_HOME is relative; no usable temporary folder: "));
  }
  // Put back before TearDown deletes dir; otherwise the process would be left in a removed folder
  // and later tests that ask for the working folder would fail.
  std::filesystem::current_path(workingFolder);
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "nothing was written to the working folder";
}

}  // namespace
}  // namespace tarvo
