/*
 * Checks the inventory stage at two levels. The InventoryResult tests call the result function
 * directly with small dictionaries and compare status, score, summary and the exact order of
 * metrics. The InventoryScan tests run the stage function inside a real App scan with canned
 * queries, then read the finished report and the log. Both levels start from the same laptop
 * dictionary, which individual cases alter by replacing top-level keys.
 */
#include "stages/inventory.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "stages/stage_testing.h"

namespace tarvo {
namespace {

using nlohmann::json;

// A laptop's inventory as the query decodes it: every number a double.
json laptop() {
  return json{
      {"hostname", "PC-7"},
      {"os", "Windows 11 Pro 23H2"},
      {"cpu", "AMD Ryzen 7 7840U"},
      {"cores", 8.0},
      {"threads", 16.0},
      {"ramGb", 31.9},
      {"motherboard", "LENOVO 21K5"},
      {"bios", "LENOVO R2AET45W"},
      {"gpus", json::array({"AMD Radeon 780M · 31.0.21 · 2880x1800"})},
      {"monitors", json::array({"Built-in display"})},
  };
}

// The labels in display order. Other tests rely on these positions: index 2 is the CPU, 7 the
// disks, 8 the adapters and 9 the audio endpoints, so a new fixed metric placed among them shifts
// those indexes too.
const std::vector<std::string> kTenLabels{"Host",
                                          "OS",
                                          "CPU",
                                          "Cores / threads",
                                          "Memory",
                                          "Motherboard",
                                          "BIOS",
                                          "Physical disks",
                                          "Network adapters",
                                          "Audio endpoints"};

// Ten fixed metrics plus one graphics and one monitor row make twelve. The counts 2, 3 and 4
// differ from each other so that swapped arguments would show up as wrong values.
TEST(InventoryResult, TwelveMetricsForALaptop) {
  auto r = inventoryResult(laptop(), 2, 3, 4, windowsWords().inventory);
  EXPECT_EQ(r.status, "done");
  EXPECT_EQ(r.score, 100);
  EXPECT_TRUE(r.findings->empty());
  // Comparing whole vectors pins order, labels and values together, so a reordered row fails as
  // surely as a wrong one.
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metric("Host", "PC-7"),
                            metric("OS", "Windows 11 Pro 23H2"),
                            metric("CPU", "AMD Ryzen 7 7840U"),
                            metric("Cores / threads", "8 / 16"),
                            metric("Memory", "31.9 GB"),
                            metric("Motherboard", "LENOVO 21K5"),
                            metric("BIOS", "LENOVO R2AET45W"),
                            metric("Physical disks", "2"),
                            metric("Network adapters", "3"),
                            metric("Audio endpoints", "4"),
                            metric("Graphics", "AMD Radeon 780M · 31.0.21 · 2880x1800"),
                            metric("Monitor", "Built-in display"),
                        }));
  EXPECT_EQ(r.summary, "PC-7 · AMD Ryzen 7 7840U · 31.9 GB RAM · 2 physical disk(s)");
}

TEST(InventoryResult, OptionalMetricsAndGapsInTheDictionary) {
  struct Case {
    const char* what;
    json change;  // merged into the laptop's dictionary
    int disks;
    std::vector<std::string> tail;  // labels after the ten fixed ones
    std::string summary;
  };
  // Shared by the three summaries, since no case changes the memory reading.
  const std::string tail = "31.9 GB RAM · ";
  for (const auto& c : {
           Case{"no monitor",
                {{"monitors", json::array()}},
                1,
                {"Graphics"},
                "PC-7 · AMD Ryzen 7 7840U · " + tail + "1 physical disk(s)"},
           Case{"no adapter, monitors null",
                {{"gpus", json::array()}, {"monitors", nullptr}},
                1,
                {},
                "PC-7 · AMD Ryzen 7 7840U · " + tail + "1 physical disk(s)"},
           Case{"null cpu, no disk",
                {{"cpu", nullptr}},
                0,
                {"Graphics", "Monitor"},
                "PC-7 · " + tail + "0 physical disk(s)"},  // the missing processor left out
       }) {
    // A fresh copy for each case keeps one case's changes out of the next. The update replaces
    // whole top-level values and stores a null as null, so the null cases test a key that is
    // present without a value, not a missing key.
    json system = laptop();
    system.update(c.change);
    auto r = inventoryResult(system, c.disks, 1, 1, windowsWords().inventory);
    std::vector<std::string> want = kTenLabels;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(labels(*r.metrics), want) << c.what;
    EXPECT_EQ(r.summary, c.summary) << c.what;
  }
  // Most keys are absent here and the processor is null. The processor row stays in place as "not
  // reported", whereas a count of 0 is a real reading and prints as "0".
  auto r = inventoryResult(json{{"hostname", "PC-7"}, {"cpu", nullptr}}, 0, 0, 0,
                           windowsWords().inventory);
  EXPECT_EQ((*r.metrics)[2], metric("CPU", "not reported"));
  EXPECT_EQ((*r.metrics)[7], metric("Physical disks", "0"));
}

TEST(InventoryResult, MachineAndVirtualMachineAfterTheTwelve) {
  struct Case {
    const char* what;
    json change;
    std::vector<Metric> tail;  // after "Monitor"
  };
  // The middle case holds the line between an empty value and a missing key: an empty "machine"
  // still yields a row reading "not reported", while the last case, without either key, yields no
  // extra rows.
  const Case cases[] = {
      {"a virtual machine",
       {{"machine", "QEMU Standard PC (Q35 + ICH9, 2009)"}, {"virtualMachine", "KVM"}},
       {metric("System", "QEMU Standard PC (Q35 + ICH9, 2009)"), metric("Virtual machine", "KVM")}},
      {"bare metal whose firmware names nothing",
       {{"machine", ""}, {"virtualMachine", "No"}},
       {metric("System", "not reported"), metric("Virtual machine", "No")}},
      {"a dictionary without them", json::object(), {}},
  };
  for (const auto& c : cases) {
    json system = laptop();
    system.update(c.change);
    auto r = inventoryResult(system, 1, 1, 1, windowsWords().inventory);
    // Must be an ASSERT: it leaves the test on a wrong size, before the index 11 and the iterator
    // 12 places in are used. With both keys present the size is 12 + 2 = 14.
    ASSERT_EQ(r.metrics->size(), 12 + c.tail.size()) << c.what;
    EXPECT_EQ(r.metrics->at(11), metric("Monitor", "Built-in display")) << c.what;
    EXPECT_EQ(std::vector<Metric>(r.metrics->begin() + 12, r.metrics->end()), c.tail) << c.what;
  }
}

// The dictionary holds nothing but the error, so the seven rows read from it say "not reported",
// while the three counts come from the arguments and survive.
TEST(InventoryResult, FailedQueryGivesTheWarnResultWithTheCounts) {
  auto r = inventoryResult(json{{"error", "powershell.exe timed out"}}, 2, 1, 3,
                           windowsWords().inventory);
  EXPECT_EQ(r.status, "warn");
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.summary, "Inventory failed: powershell.exe timed out");
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metric("Host", "not reported"),
                            metric("OS", "not reported"),
                            metric("CPU", "not reported"),
                            metric("Cores / threads", "not reported"),
                            metric("Memory", "not reported"),
                            metric("Motherboard", "not reported"),
                            metric("BIOS", "not reported"),
                            metric("Physical disks", "2"),
                            metric("Network adapters", "1"),
                            metric("Audio endpoints", "3"),
                        }));
  // The error text appears twice in the result, as the finding's detail and behind the prefix in
  // the summary. The last string must match the failure advice in the Windows wording.
  EXPECT_EQ(*r.findings,
            (std::vector<Finding>{finding("warn", "System inventory could not be read",
                                          "powershell.exe timed out",
                                          "Run the agent as administrator and retry.")}));

  // An error beside readings still fails, and shows no graphics or monitor.
  json partial = laptop();
  // The laptop dictionary still has its graphics and monitor lists, so their absence below shows
  // that the error wins over good readings.
  partial["error"] = "PowerShell JSON: unexpected end";
  r = inventoryResult(partial, 1, 1, 1, windowsWords().inventory);
  EXPECT_EQ(r.status, "warn");
  EXPECT_EQ(labels(*r.metrics), kTenLabels);
}

// Canned queries for the whole stage: 2 disks, 3 adapters and 2 audio endpoints. The disk and
// adapter entries are default-constructed because the stage uses only the list lengths.
InventoryStageOptions readings(json system) {
  InventoryStageOptions o;
  o.words = windowsWords().inventory;
  o.system = [system] { return system; };
  o.diskHealth = [] { return std::vector<DiskHealth>(2); };
  o.netAdapters = [] { return std::vector<NetAdapter>(3); };
  o.audio = [] { return std::vector<std::string>{"Realtek Audio [OK]", "Speakers"}; };
  return o;
}

// Runs the stage as the first of a full scan whose other stages do nothing, and returns the
// finished report's "system" and inventory stage.
struct InventoryScan : ::testing::Test {
  // The running test's name is part of the path, so the two tests of this fixture don't share a
  // report directory or delete each other's files.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("tarvo-inventory-" +
       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  void TearDown() override { std::filesystem::remove_all(dir); }

  Report scan(json system) {
    AppConfig config;
    config.reportDir = dir;
    // The dictionary is captured by value, so the stage owns its copy whenever the scan calls it.
    // The options are a temporary that lives until stageInventory returns, which is long enough
    // because the stage runs its queries before returning.
    config.stages.push_back({"inventory", [system](App& app, std::stop_token token) {
                               return stageInventory(app, token, readings(system));
                             }});
    App app(std::move(config));
    EXPECT_TRUE(app.startWithTests({}));
    // The scan is started first and then waited for, with a limit of 20 seconds so that a hang
    // fails the test instead of blocking it.
    EXPECT_TRUE(app.waitForScan(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    // Copied into the fixture because the App is local to this function and is gone once it
    // returns.
    log = logMessages(app);
    auto report = app.reportSnapshot();
    // Without a snapshot the caller gets an empty report, which is why the tests assert that there
    // are stages before indexing them.
    return report ? *report : Report{};
  }
  std::vector<std::string> log;
};

// Follows the dictionary from the query through the App into the report, and the list lengths into
// the metrics. The log lines show that each of the three progress messages was reported.
TEST_F(InventoryScan, StoresTheDictionaryForTheReport) {
  Report report = scan(laptop());
  EXPECT_EQ(report.system, laptop());
  EXPECT_EQ(report.hostname, "PC-7");
  ASSERT_FALSE(report.stages.empty());
  const Stage& stage = report.stages[0];
  EXPECT_EQ(stage.status, "done");
  EXPECT_EQ(stage.summary, "PC-7 · AMD Ryzen 7 7840U · 31.9 GB RAM · 2 physical disk(s)");
  EXPECT_EQ(stage.metrics[8], metric("Network adapters", "3"));
  EXPECT_EQ(stage.metrics[9], metric("Audio endpoints", "2"));
  EXPECT_TRUE(contains(log, "Reading firmware, CPU, memory modules, disks and buses"));
  EXPECT_TRUE(contains(log, "Enumerating GPUs, monitors, network adapters and battery"));
  EXPECT_TRUE(contains(log, "Cross-checking device inventory"));
}

// A failed query still stores its dictionary, so the report's system section holds the error
// alone. The scan itself finishes, and the stage carries the "warn" status.
TEST_F(InventoryScan, FailedInventoryLeavesOnlyTheErrorInTheReport) {
  Report report = scan(json{{"error", "powershell.exe timed out"}});
  EXPECT_EQ(report.system, (json{{"error", "powershell.exe timed out"}}));
  ASSERT_FALSE(report.stages.empty());
  EXPECT_EQ(report.stages[0].status, "warn");
  EXPECT_EQ(report.stages[0].summary, "Inventory failed: powershell.exe timed out");
}

}  // namespace
}  // namespace tarvo
