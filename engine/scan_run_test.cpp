/*
 * Runs whole scans through App with stage functions supplied by the tests, and checks the State,
 * the report and the log that come out. ScanFixture builds the App with make; a test then starts a
 * scan, waits with finish and reads the outcome as parsed JSON from state(). Tests that must act
 * in the middle of a scan or a start hold a stage or the administrator check in a loop until a
 * flag or the token lets it go. newID and toStr are tested without an App.
 */
#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/version.h"
#include "engine/app.h"
#include "engine/catalogue.h"
#include "engine/json_writer.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

StageResult done(int64_t score) {
  return StageResult{"done", score, "ok", std::nullopt, std::nullopt};
}

// An App whose stage table runs the given functions; every other stage scores 80.
struct ScanFixture : ::testing::Test {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("tarvo-scan-run-" +
       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  std::unique_ptr<App> app;
  std::function<bool()> adminCheck;  // set before make() to stand in for the real check

  // Builds the table from stageDefs, so the stages keep the catalogue's order and overrides only
  // chooses their functions; a key that is not in the catalogue is ignored. Old reports are
  // removed first.
  void make(std::map<std::string, StageFunction> overrides, std::vector<std::string> tests = {}) {
    std::filesystem::remove_all(dir);
    AppConfig config;
    config.site = "https://site.example";
    config.reportDir = dir;
    config.tests = std::move(tests);
    config.adminCheck = adminCheck;
    for (const auto& s : stageDefs()) {
      auto it = overrides.find(s.key);
      config.stages.push_back(
          {s.key,
           it != overrides.end() ? it->second : [](App&, std::stop_token) -> Result<StageResult> {
             return done(80);
           }});
    }
    app = std::make_unique<App>(std::move(config));
  }
  void finish() { ASSERT_TRUE(app->waitForScan(std::chrono::steady_clock::now() + 20s)); }
  Json state() { return Json::parse(app->snapshotJSON()); }
  // The App goes first, so that it is no longer using the directory when that is removed.
  void TearDown() override {
    app.reset();
    std::filesystem::remove_all(dir);
  }
};

TEST_F(ScanFixture, FullScanEndsDoneWithScoredSavedReport) {
  make({{"inventory", [](App& a, std::stop_token) -> Result<StageResult> {
           a.setSystem(Json{{"hostname", "PC-7"}, {"os", "Windows 11 Pro"}, {"ram", 16}});
           return done(100);
         }}});
  ASSERT_TRUE(app->startWithTests({}));
  finish();
  Json s = state();
  EXPECT_EQ(s["status"], "done");
  EXPECT_EQ(s["percent"], 100);
  EXPECT_EQ(s["current"], "Scan complete");
  ASSERT_TRUE(s.contains("report"));
  const Json& r = s["report"];
  EXPECT_EQ(r["overall"]["percent"], 81);  // (5 x 100 + 95 x 80) / 100
  EXPECT_EQ(r["hostname"], "PC-7");
  EXPECT_EQ(r["os"], "Windows 11 Pro");
  EXPECT_EQ(r["system"]["ram"], 16);
  EXPECT_EQ(s["elapsedMs"], r["durationMs"]);
  EXPECT_TRUE(std::filesystem::exists(s["reportPath"].get<std::string>()));

  std::vector<std::string> messages;
  for (const auto& e : s["log"]) messages.push_back(e["message"].get<std::string>());
  // The start line, eleven stage starts, the save and the completion make at least 14.
  ASSERT_GE(messages.size(), 14u);
  EXPECT_EQ(messages.front(), "Deep scan started");
  EXPECT_EQ(messages[1], "Starting inventory");
  EXPECT_THAT(messages[messages.size() - 2], StartsWith("Report saved to "));
  EXPECT_EQ(messages.back(), "Scan complete: 81/100 grade B");

  // The environment's keys in byte order; a full scan lists ten tests and is not targeted.
  std::string env = *encodeCompact(*app->reportSnapshot());
  EXPECT_NE(env.find(R"("environment":{"admin":false,"agent":"tarvo-deep-scan",)"
                     R"("agentVersion":")" +
                     std::string(buildVersion()) +
                     R"(",)"
                     R"("site":"https://site.example","tests":["cpu","memory","storage","gpu",)"
                     R"("network","display","audio","power","security","stability"],"version":1})"),
            std::string::npos)
      << env;
}

// Inventory waits for release, so the scan is sure to be running when the second start comes.
TEST_F(ScanFixture, SecondStartWhileRunningIsRefused) {
  std::atomic<bool> release = false;
  make({{"inventory", [&](App&, std::stop_token) -> Result<StageResult> {
           while (!release) std::this_thread::sleep_for(5ms);
           return done(100);
         }}});
  ASSERT_TRUE(app->startWithTests({}));
  std::string before = app->snapshotJSON();
  auto second = app->startWithTests({"cpu"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "a scan is already running");
  EXPECT_FALSE(app->targeted()) << "a refused start changes no selection";
  release = true;
  finish();
}

TEST_F(ScanFixture, CancelDuringThirdStageStopsAfterIt) {
  std::atomic<bool> inThird = false;
  make({{"memory", [&](App&, std::stop_token token) -> Result<StageResult> {
           inThird = true;
           while (!token.stop_requested()) std::this_thread::sleep_for(5ms);
           // runStages checks the token before it stores a result, so this one is dropped and the
           // stage stays running below.
           return done(100);
         }}});
  ASSERT_TRUE(app->startWithTests({}));
  while (!inThird) std::this_thread::sleep_for(5ms);
  app->stop();
  finish();
  Json s = state();
  EXPECT_EQ(s["status"], "error");
  EXPECT_EQ(s["error"], "scan cancelled");
  EXPECT_EQ(s["current"], "Scan stopped");
  EXPECT_FALSE(s.contains("report"));
  EXPECT_FALSE(s.contains("finishedAt"));
  EXPECT_FALSE(s.contains("reportPath"));
  EXPECT_EQ(s["stages"][2]["status"], "running");
  EXPECT_EQ(s["stages"][3]["status"], "pending");
  EXPECT_EQ(s["log"].back()["level"], "error");
  // A cancelled run never reaches saveReport; the directory may be empty or not exist at all.
  EXPECT_FALSE(std::filesystem::exists(dir) && !std::filesystem::is_empty(dir));

  // A cancel with no scan running changes nothing.
  std::string before = app->snapshotJSON();
  // The call is still counted and signals the ended scan's stop_source, but neither is part of the
  // State and nothing is broadcast.
  app->stop();
  EXPECT_EQ(app->snapshotJSON(), before);
}

TEST_F(ScanFixture, CancelBetweenTwoStagesStopsBeforeTheNextStarts) {
  std::atomic<bool> memoryRan = false;
  // The cancel lands as the processor stage returns, which does not look at the token; the
  // next stage could be a long query, so the run must not start it.
  make({{"cpu",
         [](App& a, std::stop_token) -> Result<StageResult> {
           // Called on the scan thread itself, which works because mu_ is free while a stage runs.
           a.stop();
           return done(100);
         }},
        {"memory", [&](App&, std::stop_token) -> Result<StageResult> {
           memoryRan = true;
           return done(100);
         }}});
  ASSERT_TRUE(app->startWithTests({}));
  finish();
  EXPECT_FALSE(memoryRan);
  EXPECT_EQ(state()["error"], "scan cancelled");
  EXPECT_EQ(state()["stages"][2]["status"], "pending");
}

// The start's administrator check may take seconds; what happens meanwhile must not be lost.
TEST_F(ScanFixture, CancelOrShutdownDuringTheStartsAdminCheck) {
  for (bool shuttingDown : {false, true}) {
    // Released at first: the App's own check at creation passes at once.
    std::atomic<bool> inCheck = false, release = true, inventoryRan = false;
    adminCheck = [&] {
      inCheck = true;
      while (!release) std::this_thread::sleep_for(5ms);
      return false;
    };
    make({{"inventory", [&](App&, std::stop_token) -> Result<StageResult> {
             inventoryRan = true;
             return done(100);
           }}});
    // Armed only after make, since the check at creation would wait forever on it.
    release = false;
    // The check at creation has set this; left true, the wait below would pass before the start
    // reaches its own check.
    inCheck = false;
    // The start blocks inside the check, so it needs a thread of its own while the test cancels.
    auto start = std::async(std::launch::async, [&] { return app->startWithTests({}); });
    while (!inCheck) std::this_thread::sleep_for(5ms);
    if (shuttingDown)
      app->shutdown();
    else
      app->stop();
    release = true;
    auto started = start.get();
    if (shuttingDown) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().message, "the agent is stopping");
      // The refusal comes before the State is replaced, so it is still the one from creation.
      EXPECT_EQ(state()["status"], "idle");
      EXPECT_FALSE(app->startWithTests({})) << "no start after shutdown";
    } else {
      // A cancel does not refuse the start: the scan begins with its stop already requested and
      // ends at the first token check.
      ASSERT_TRUE(started);
      finish();
      EXPECT_EQ(state()["status"], "error");
      EXPECT_EQ(state()["error"], "scan cancelled");
    }
    EXPECT_FALSE(inventoryRan) << (shuttingDown ? "shutdown" : "cancel");
  }
}

// One stage throws a std::exception, one returns a failure and one throws an int, which only the
// catch-all in safeStage can take. Each must end as the same kind of error stage, differing in its
// text.
TEST_F(ScanFixture, CrashingAndFailingStagesBecomeErrorsAndTheScanGoesOn) {
  make({{"cpu",
         [](App&, std::stop_token) -> Result<StageResult> { throw std::runtime_error("boom"); }},
        {"memory",
         [](App&, std::stop_token) -> Result<StageResult> { return fail("buffer unavailable"); }},
        {"storage", [](App&, std::stop_token) -> Result<StageResult> { throw 42; }}});
  ASSERT_TRUE(app->startWithTests({}));
  finish();
  Json s = state();
  EXPECT_EQ(s["status"], "done");
  struct Case {
    int index;
    const char* summary;
  };
  for (auto [i, summary] : {Case{1, "test crashed: boom"}, Case{2, "buffer unavailable"},
                            Case{3, "test crashed: unknown error"}}) {
    const Json& st = s["stages"][i];
    EXPECT_EQ(st["status"], "error");
    EXPECT_EQ(st["score"], 0);
    EXPECT_EQ(st["summary"], summary);
    EXPECT_EQ(st["metrics"], Json::array());
    ASSERT_EQ(st["findings"].size(), 1u);
    EXPECT_EQ(st["findings"][0]["severity"], "critical");
    EXPECT_EQ(st["findings"][0]["title"], st["key"].get<std::string>() + " test failed");
    EXPECT_EQ(st["findings"][0]["detail"], summary);
    // storedResult passes an empty text for it, and an empty one is left out of the JSON.
    EXPECT_FALSE(st["findings"][0].contains("fix"));
  }
  EXPECT_EQ(s["stages"][4]["status"], "done") << "later stages still run";
  EXPECT_EQ(s["report"]["findings"].size(), 3u);
}

TEST_F(ScanFixture, TargetedScanOfMemory) {
  int64_t percentAtInventory = -1;
  make({{"inventory",
         [&](App& a, std::stop_token) -> Result<StageResult> {
           // Read inside the first stage: the skipped ones are already counted, as reportHead
           // marks them before any stage starts.
           percentAtInventory = Json::parse(a.snapshotJSON())["percent"].get<int64_t>();
           return done(100);
         }},
        {"memory", [](App&, std::stop_token) -> Result<StageResult> { return done(64); }}});
  ASSERT_TRUE(app->startWithTests({"memory"}));
  finish();
  Json s = state();
  EXPECT_EQ(percentAtInventory, 81) << "nine skipped stages of weight 81 count at once";
  int skipped = 0;
  for (const auto& st : s["stages"]) {
    if (st["status"] == "skipped") {
      ++skipped;
      EXPECT_EQ(st["summary"], "Not selected for this run.");
    }
  }
  EXPECT_EQ(skipped, 9);
  EXPECT_EQ(s["stages"][0]["weight"], 5) << "the live State keeps the catalogue weight";
  const Json& r = s["report"];
  EXPECT_EQ(r["stages"][0]["weight"], 0);
  EXPECT_EQ(r["stages"][0]["status"], "done");
  // The catalogue weights add up to 100, which leaves 14 for memory. With inventory still at 5 the
  // mean would be (5 x 100 + 14 x 64) / 19, or 73.
  EXPECT_EQ(r["overall"]["percent"], 64);
  EXPECT_EQ(r["environment"]["tests"], Json::array({"memory"}));
  EXPECT_EQ(r["environment"]["targeted"], true);
  std::string env = r["environment"].dump();
  EXPECT_EQ(env, R"({"admin":false,"agent":"tarvo-deep-scan","agentVersion":")" +
                     std::string(buildVersion()) +
                     R"(","site":"https://site.example",)"
                     R"("targeted":true,"tests":["memory"],"version":1})");
}

TEST_F(ScanFixture, StagesRunInCatalogueOrderWhateverTheRequestOrder) {
  std::vector<std::string> order;
  // The key is copied because the parameter is gone when the stage runs. order needs no lock: the
  // stages run one after another on the scan thread, and the test reads it after finish has waited
  // for the end.
  auto record = [&](std::string key) {
    return [&, key](App&, std::stop_token) -> Result<StageResult> {
      order.push_back(key);
      return done(90);
    };
  };
  make({{"inventory", record("inventory")}, {"cpu", record("cpu")}, {"gpu", record("gpu")}});
  ASSERT_TRUE(app->startWithTests({"gpu", "cpu"}));
  finish();
  EXPECT_THAT(order, ElementsAre("inventory", "cpu", "gpu"));
  EXPECT_EQ(state()["report"]["environment"]["tests"], Json::array({"cpu", "gpu"}));
}

// Inventory is part of every scan, so asking for it alone counts as a full scan: ten tests, no
// targeted key, and inventory keeps its weight.
TEST_F(ScanFixture, InventoryAloneRunsTheFullScan) {
  make({});
  ASSERT_TRUE(app->startWithTests({"inventory"}));
  finish();
  Json r = state()["report"];
  EXPECT_FALSE(r["environment"].contains("targeted"));
  EXPECT_EQ(r["environment"]["tests"].size(), 10u);
  EXPECT_EQ(r["stages"][0]["weight"], 5);
}

TEST(ScanRun, CrashOutsideAStageStopsTheScan) {
  // The administrator check runs at start-up, at the scan start and twice in the run; the
  // third call crashes, inside the run but outside any stage function.
  std::atomic<int> calls = 0;
  AppConfig config;
  config.reportDir = std::filesystem::temp_directory_path() / "tarvo-scan-run-crash";
  config.adminCheck = [&] {
    // The first two calls must pass or no scan would start; the third is the one for report.admin
    // in reportHead.
    if (++calls == 3) throw std::runtime_error("probe exploded");
    return false;
  };
  App app(std::move(config));
  ASSERT_TRUE(app.startWithTests({}));
  ASSERT_TRUE(app.waitForScan(std::chrono::steady_clock::now() + 10s));
  Json s = Json::parse(app.snapshotJSON());
  EXPECT_EQ(s["status"], "error");
  // The prefix is the one from run, not the "test crashed" of safeStage.
  EXPECT_EQ(s["error"], "scan stopped unexpectedly: probe exploded");
  EXPECT_EQ(s["current"], "Scan stopped");
  EXPECT_FALSE(s.contains("report"));
  // The next scan starts normally.
  ASSERT_TRUE(app.startWithTests({"cpu"}));
  ASSERT_TRUE(app.waitForScan(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(Json::parse(app.snapshotJSON())["status"], "done");
}

TEST(NewID, TwelveUrlSafeCharacters) {
  // The match is anchored at both ends, so the longer decimal fallback of newID would fail it.
  std::regex alphabet("^[A-Za-z0-9_-]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = newID();
    EXPECT_TRUE(std::regex_match(id, alphabet)) << id;
    seen.insert(id);
  }
  // With 72 random bits in each id, a repeat among 50 is as good as impossible.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ToStr, DictionaryValuesAsText) {
  // The numbers sit on both sides of the switch to exponent form: 123456 stays plain and 1000000
  // does not, 0.0001 stays plain and 0.00001 does not.
  Json dict = {{"s", "Windows 11"}, {"big", 1000000}, {"n", 123456}, {"small", 0.00001},
               {"f", 0.0001},       {"b", true},      {"z", nullptr}};
  struct Case {
    const char* key;
    const char* want;
  };
  for (auto [key, want] :
       {Case{"s", "Windows 11"}, Case{"big", "1e+06"}, Case{"n", "123456"}, Case{"small", "1e-05"},
        Case{"f", "0.0001"}, Case{"b", "true"}, Case{"z", ""}}) {
    EXPECT_EQ(toStr(&dict[key]), want) << key;
  }
  // A null pointer is what systemValue hands over for an absent key.
  EXPECT_EQ(toStr(nullptr), "");
}

}  // namespace
}  // namespace tarvo
