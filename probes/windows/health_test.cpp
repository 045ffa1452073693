// The health collectors, answered by the PowerShell stand-in with output in the form Windows
// PowerShell 5.1 prints.
#include <gtest/gtest.h>

#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"
#include "testing/test_support.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(CollectPowerInfo, DesktopAndLaptop) {
  FakePowerShell ps;
  struct Case {
    std::string body;
    PowerInfo want;
  };
  // In the form Windows PowerShell 5.1 prints: whole doubles without a fraction.
  for (const auto& c : {
           Case{R"({"batteryPresent":false,"chargePercent":0,"status":0,"designWh":null,)"
                R"("fullWh":null,"healthPercent":null,"acOnline":true,"tempC":40.1})",
                {.status = "", .acOnline = true, .tempC = 40.1}},
           // Discharging (status code 1): off AC. The numeric status code does not fit the
           // text field, which stays empty while every other field is filled.
           Case{R"({"batteryPresent":true,"chargePercent":80,"status":1,"designWh":57,)"
                R"("fullWh":41.2,"healthPercent":72.280701754386,"acOnline":false,"tempC":38.5})",
                {.batteryPresent = true,
                .chargePercent = 80,
                .status = "",
                .designWh = 57,
                .fullWh = 41.2,
                .healthPercent = 72.280701754386,
                .acOnline = false,
                .tempC = 38.5}},
           // Capacities the battery does not give in mWh stay absent.
           Case{R"({"batteryPresent":true,"chargePercent":100,"status":2,"designWh":null,)"
                R"("fullWh":null,"healthPercent":null,"acOnline":true,"tempC":51})",
                {.batteryPresent = true,
                .chargePercent = 100,
                .status = "",
                .acOnline = true,
                .tempC = 51}},
           // A battery that holds nothing any more: measured zeros, not absent ones.
           Case{R"({"batteryPresent":true,"chargePercent":0,"status":2,"designWh":50,)"
                R"("fullWh":0,"healthPercent":0,"acOnline":true,"tempC":51})",
                {.batteryPresent = true,
                .status = "",
                .designWh = 50,
                .fullWh = 0,
                .healthPercent = 0,
                .acOnline = true,
                .tempC = 51}},
       }) {
    ps.addFixture("power.txt", standInFixture("BatteryFullChargedCapacity", c.body));
    EXPECT_EQ(collectPowerInfo(), c.want) << c.body;
  }
}

TEST(CollectPowerInfo, AZoneReadingZeroAsksTheSensorSnapshotOnce) {
  FakePowerShell ps;
  ps.addFixture("sensors.txt",
                "match: Measure-Object -Property LoadPercentage\n"
                "pidfile: sensors.pid\n---\n"
                R"({"load":12,"mhz":2400,"tempC":55.5})");
  const std::string laptop =
      R"({"batteryPresent":true,"chargePercent":64,"status":1,"acOnline":false,"tempC":)";
  ps.addFixture("power.txt", standInFixture("BatteryFullChargedCapacity", laptop + "0}"));
  PowerInfo p = collectPowerInfo();
  EXPECT_EQ(p.tempC, 55.5);
  EXPECT_EQ(p.chargePercent, 64);
  EXPECT_TRUE(std::filesystem::exists(ps.scratch() / ".." / "fixtures" / "sensors.pid"));

  // A reading of its own stands; no snapshot is taken.
  std::filesystem::remove(ps.scratch() / ".." / "fixtures" / "sensors.pid");
  ps.addFixture("power.txt", standInFixture("BatteryFullChargedCapacity", laptop + "40.1}"));
  EXPECT_EQ(collectPowerInfo().tempC, 40.1);
  EXPECT_FALSE(std::filesystem::exists(ps.scratch() / ".." / "fixtures" / "sensors.pid"));

  // A failed power query leaves battery and AC false, and the snapshot's failure 0.
  ps.addFixture("power.txt", standInFixture("BatteryFullChargedCapacity", "", 1));
  ps.addFixture("sensors.txt", standInFixture("Measure-Object -Property LoadPercentage", "", 1));
  EXPECT_EQ(collectPowerInfo(), PowerInfo{});
}

TEST(CollectSecurityInfo, KeepsUnknownForEveryProbeNotDelivered) {
  FakePowerShell ps;
  ScopedQueryLimit shortened(4s);  // room for a slow start of the stand-in under wine
  const SecurityInfo unknown;
  struct Case {
    std::string body;
    double sleep;
    SecurityInfo want;
  };
  SecurityInfo partial = unknown;
  partial.secureBoot = "Off";
  partial.tpm = "Not present";
  partial.pendingReboot = true;
  for (const auto& c : {
           Case{R"({"secureBoot":"late"})", 10, unknown},  // timed out
           Case{R"({"secureBoot":"Off","tpm":"Not present","defender":null,)"
                R"("pendingReboot":true,"firewall":7})",
                0, partial},
           Case{"Get-Tpm : access denied", 0, unknown},
       }) {
    ps.addFixture("security.txt", standInFixture("Confirm-SecureBootUEFI", c.body, 0, c.sleep));
    EXPECT_EQ(collectSecurityInfo(), c.want) << c.body;
  }
}

TEST(CollectStabilityInfo, ReadableWeeksAndAnUnreadableLog) {
  FakePowerShell ps;
  ScopedQueryLimit shortened(4s);  // room for a slow start of the stand-in under wine
  using List = std::vector<std::string>;
  struct Case {
    std::string body;
    double sleep;
    bool available;
    int64_t critical, whea;
    List topIssues;
  };
  for (const auto& c : {
           Case{R"({"criticalEvents":0,"warnings":0,"whea":0,"diskErrors":0,"bugChecks":0,)"
                R"("topIssues":null})",
                0,
                true,
                0,
                0,
                {}},
           // Every event from one provider: Windows PowerShell unrolls the one-entry list.
           Case{R"({"criticalEvents":3,"warnings":0,"whea":0,"diskErrors":0,"bugChecks":0,)"
                R"("topIssues":"Microsoft-Windows-Kernel-Power: 3"})",
                0,
                true,
                3,
                0,
                {"Microsoft-Windows-Kernel-Power: 3"}},
           Case{R"({"criticalEvents":1,"whea":2,"topIssues":["WHEA-Logger: 2","EventLog: 1"]})",
                0,
                true,
                1,
                2,
                {"WHEA-Logger: 2", "EventLog: 1"}},
           Case{R"({"whea":0})",
                10,
                false,
                0,
                0,
                {"Event log unavailable: powershell.exe timed out"}},
           Case{"", 0, false, 0, 0, {"Event log unavailable: empty PowerShell output"}},
       }) {
    ps.addFixture("events.txt", standInFixture("Get-WinEvent", c.body, 0, c.sleep));
    StabilityInfo s = collectStabilityInfo();
    EXPECT_EQ(s.available, c.available) << c.body;
    EXPECT_EQ(s.criticalEvents, c.critical) << c.body;
    EXPECT_EQ(s.whea, c.whea) << c.body;
    EXPECT_EQ(s.topIssues, c.topIssues) << c.body;
  }

  // A wrongly typed count fails the query; what decoded before stays, the message comes last.
  ps.addFixture(
      "events.txt",
      standInFixture("Get-WinEvent", R"({"criticalEvents":"many","topIssues":["Disk: 4"]})"));
  StabilityInfo s = collectStabilityInfo();
  EXPECT_FALSE(s.available);
  ASSERT_EQ(s.topIssues.size(), 2u);
  EXPECT_EQ(s.topIssues[0], "Disk: 4");
  EXPECT_TRUE(s.topIssues[1].starts_with("Event log unavailable: PowerShell JSON: "))
      << s.topIssues[1];
}

}  // namespace
}  // namespace tarvo
