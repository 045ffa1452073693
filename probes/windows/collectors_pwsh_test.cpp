// Every collector once through real PowerShell 7: the wrapper of testing/ runs the agent's
// unchanged scripts behind mocks of the Windows commands (testing/pwsh_mocks.ps1), and each
// decoded record must hold the mocks' own values. The mocks describe a laptop and a desktop;
// the desktop has one adapter, one disk and a one-provider week, where PowerShell prints a bare
// object or a bare text instead of a list. Further variants of the laptop report its battery in
// the other ways Windows can, each scored by the power stage, and name it in other languages
// from a console in an OEM code page. Skipped unless TARVO_PWSH names pwsh (scripts/test sets
// it); run inside scripts/isolated.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "platform/process.h"
#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"
#include "probes/windows/scripts.h"
#include "stages/power.h"
#include "testing/test_support.h"

namespace tarvo {

// The records as JSON, so that one table holds every expectation and a failure shows the whole
// record next to the one wanted.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DisplayInfo, width, height, refreshHz, colorDepth, monitors)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(GPUInfo, name, vendor, driver, memoryMB, resolution, refreshHz,
                                   nativeScore, nativeNote)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(NetAdapter, name, desc, state, speed, mac, type)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DiskHealth, name, media, bus, health, wear, tempC, readErrors,
                                   writeErrors, powerOnHours, sizeGb)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SensorSnapshot, load, mhz, tempC)
// An absent capacity is null, as the power query prints it.
void to_json(nlohmann::json& j, const PowerInfo& p) {
  auto reading = [](const std::optional<double>& v) { return v ? nlohmann::json(*v) : nullptr; };
  j = {{"batteryPresent", p.batteryPresent},
       {"chargePercent", p.chargePercent},
       {"status", p.status},
       {"designWh", reading(p.designWh)},
       {"fullWh", reading(p.fullWh)},
       {"healthPercent", reading(p.healthPercent)},
       {"acOnline", p.acOnline},
       {"tempC", p.tempC}};
}
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(SecurityInfo, secureBoot, tpm, defender, firewall, bitLocker,
                                   pendingReboot, latestUpdate, osBuild)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(StabilityInfo, available, criticalEvents, warnings, whea,
                                   diskErrors, bugChecks, topIssues)

namespace {

using nlohmann::json;

struct Case {
  std::string name;
  std::string machine;  // the mocks' variant: "" for the laptop, "desktop"
  std::function<json()> collect;
  std::string want;  // JSON
};

// The laptop's inventory. The boot time is a local DateTime, which PowerShell 7 prints as ISO
// 8601 with the zone's offset; the test pins the zone to UTC. Virtualisation-based security
// puts a hypervisor under the laptop's Windows; the desktop runs without one.
constexpr const char* kLaptopSystem = R"j({
  "hostname":"TARVO-T14S","os":"Microsoft Windows 11 Pro","version":"10.0.22631","build":"22631",
  "arch":"64-bit","kernel":"10.0.22631","cpu":"12th Gen Intel(R) Core(TM) i7-1260P","cores":12,
  "threads":16,"maxMhz":2100,"socket":"U3E1","motherboard":"LENOVO 21BR0034GE",
  "bios":"LENOVO N3MET18W (1.17 ) 05/14/2023 00:00:00","ramGb":15.9,"availableMb":6123,
  "uptime":"2024-05-06T07:08:09+00:00",
  "ramModules":["Samsung M425R1GB4BB0-CQKOL 8GB 4800MHz DIMM 0",
                "Samsung M425R1GB4BB0-CQKOL 8GB 4800MHz DIMM 1"],
  "gpus":["Intel(R) Iris(R) Xe Graphics | driver 31.0.101.4502 | 2880x1800 @ 90Hz"],
  "disks":["SAMSUNG MZVL2512HCJQ-00BL7 | 476.9GB | SCSI"],
  "adapters":["Wi-Fi | Intel(R) Wi-Fi 6E AX211 160MHz | Up | 866.7 Mbps",
              "Ethernet | Intel(R) Ethernet Connection (16) I219-V | Disconnected | 0 bps"],
  "monitors":["LG HDR 4K"],"battery":"5B10W51867 | 76% | status 1",
  "machine":"LENOVO 21BR0034GE","virtualMachine":"No (hypervisor present)"})j";

constexpr const char* kDesktopSystem = R"j({
  "hostname":"TARVO-TOWER","os":"Microsoft Windows 10 Home","version":"10.0.19045",
  "build":"19045","arch":"64-bit","kernel":"10.0.19045",
  "cpu":"AMD Ryzen 7 5800X 8-Core Processor","cores":8,"threads":16,"maxMhz":3801,
  "socket":"AM4","motherboard":"Micro-Star International Co., Ltd. MAG B550 TOMAHAWK (MS-7C91)",
  "bios":"American Megatrends International, LLC. A.G0 03/29/2023 00:00:00","ramGb":31.9,
  "availableMb":20972,"uptime":"2024-06-01T18:30:00+00:00",
  "ramModules":["Kingston KF3600C18D4/16GX 16GB 3600MHz DIMM 1",
                "Kingston KF3600C18D4/16GX 16GB 3600MHz DIMM 2"],
  "gpus":["NVIDIA GeForce RTX 3060 | driver 31.0.15.5222 | 2560x1440 @ 144Hz"],
  "disks":["CT1000MX500SSD1 | 931.5GB | IDE"],
  "adapters":["Ethernet | Realtek PCIe 2.5GbE Family Controller | Up | 1 Gbps"],
  "monitors":["DELL U2723QE","PHL 27M1N5500"],"battery":"No battery",
  "machine":"Micro-Star International Co., Ltd. MS-7C91","virtualMachine":"No"})j";

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"LaptopSystem", "", [] { return collectSystem(); }, kLaptopSystem},
      {"LaptopDisplay", "", [] { return json(collectDisplayInfo()); },
       R"j({"width":2880,"height":1800,"refreshHz":90,"colorDepth":32,"monitors":["LG HDR 4K"]})j"},
      {"LaptopGPU", "", [] { return json(collectGPU()); },
       R"j({"name":"Intel(R) Iris(R) Xe Graphics","vendor":"Intel Corporation",
           "driver":"31.0.101.4502","memoryMB":2048,"resolution":"2880x1800","refreshHz":90,
           "nativeScore":0,"nativeNote":""})j"},
      // The endpoint whose status is not OK and the camera are left out; "&" and "®" pass as
      // they are.
      {"LaptopAudio", "", [] { return json(collectAudioInfo()); },
       R"j(["Realtek(R) Audio [OK]",
           "Intel® Smart Sound Technology for Digital Microphones [OK]",
           "Speakers & Headphones (Realtek(R) Audio)",
           "Microphone Array (Intel® Smart Sound Technology for Digital Microphones)"])j"},
      {"LaptopNetAdapters", "", [] { return json(collectNetAdapters()); },
       R"j([{"name":"Wi-Fi","desc":"Intel(R) Wi-Fi 6E AX211 160MHz","state":"Up",
            "speed":"866.7 Mbps","mac":"3C-A6-F6-12-34-56","type":"Native 802.11"},
           {"name":"Ethernet","desc":"Intel(R) Ethernet Connection (16) I219-V",
            "state":"Disconnected","speed":"0 bps","mac":"3C-A6-F6-65-43-21","type":"802.3"}])j"},
      // One disk: PowerShell prints it as a bare object.
      {"LaptopDiskHealth", "", [] { return json(collectDiskHealth()); },
       R"j([{"name":"SAMSUNG MZVL2512HCJQ-00BL7","media":"SSD","bus":"NVMe","health":"Healthy",
            "wear":2,"tempC":38,"readErrors":0,"writeErrors":0,"powerOnHours":2817,
            "sizeGb":476.9}])j"},
      // 3132 tenths of a kelvin: 40.05 before rounding, 40.1 as printed.
      {"LaptopSensors", "", [] { return json(collectSensors()); },
       R"j({"load":37,"mhz":1896,"tempC":40.1})j"},
      // The battery status code is a number and leaves `status` empty; 51.42 of 57 Wh is
      // 90.21%, taken from the mWh rather than from the rounded watt-hours.
      {"LaptopPower", "", [] { return json(collectPowerInfo()); },
       R"j({"batteryPresent":true,"chargePercent":76,"status":"","designWh":57,"fullWh":51.4,
           "healthPercent":90.21052631578948,"acOnline":false,"tempC":40.1})j"},
      // The newest hot fix wins although Windows lists it second; the firewall and BitLocker
      // states are enumerations that the script renders as their names.
      {"LaptopSecurity", "", [] { return json(collectSecurityInfo()); },
       R"j({"secureBoot":"On","tpm":"Present, ready=True",
           "defender":"Real-time=True, antivirus=True",
           "firewall":"Domain=True, Private=True, Public=True","bitLocker":"On",
           "pendingReboot":true,"latestUpdate":"KB5034441 02/13/2024 00:00:00",
           "osBuild":"Microsoft Windows 11 Pro 10.0.22631 22631"})j"},
      // Seven providers, the busiest five listed; a level 3 event and one ten days old are not
      // counted.
      {"LaptopStability", "", [] { return json(collectStabilityInfo()); },
       R"j({"available":true,"criticalEvents":2,"warnings":20,"whea":5,"diskErrors":4,
           "bugChecks":1,"topIssues":["Service Control Manager: 6",
           "Microsoft-Windows-WHEA-Logger: 5","Microsoft-Windows-DistributedCOM: 4","disk: 3",
           "Microsoft-Windows-Kernel-Power: 2"]})j"},
      // Off Windows a path's root is "/"; the quotes, typographic one included, must still
      // leave a script that parses.
      {"LaptopDiskFree", "", [] { return json(diskFreeMB("/tmp/D\u2019Angelo's scans")); },
       "187344"},
      {"LaptopAvailableRAM", "", [] { return json(availableRAMMB()); }, "6123"},
      {"LaptopTotalRAM", "", [] { return json(totalRAMMB()); }, "16303"},

      {"DesktopSystem", "desktop", [] { return collectSystem(); }, kDesktopSystem},
      // The second monitor's name fills its code units; no zero follows it.
      {"DesktopDisplay", "desktop", [] { return json(collectDisplayInfo()); },
       R"j({"width":2560,"height":1440,"refreshHz":144,"colorDepth":32,
           "monitors":["DELL U2723QE","PHL 27M1N5500"]})j"},
      {"DesktopGPU", "desktop", [] { return json(collectGPU()); },
       R"j({"name":"NVIDIA GeForce RTX 3060","vendor":"NVIDIA","driver":"31.0.15.5222",
           "memoryMB":4095,"resolution":"2560x1440","refreshHz":144,"nativeScore":0,
           "nativeNote":""})j"},
      // One adapter: PowerShell prints it as a bare object.
      {"DesktopNetAdapters", "desktop", [] { return json(collectNetAdapters()); },
       R"j([{"name":"Ethernet","desc":"Realtek PCIe 2.5GbE Family Controller","state":"Up",
            "speed":"1 Gbps","mac":"00-D8-61-AB-CD-EF","type":"802.3"}])j"},
      // The reliability counter cannot be read: the disk is listed with its counters 0.
      {"DesktopDiskHealth", "desktop", [] { return json(collectDiskHealth()); },
       R"j([{"name":"CT1000MX500SSD1","media":"SSD","bus":"SATA","health":"Warning","wear":0,
            "tempC":0,"readErrors":0,"writeErrors":0,"powerOnHours":0,"sizeGb":931.5}])j"},
      // No battery and no thermal zone; the follow-up sensor snapshot reads no zone either.
      {"DesktopPower", "desktop", [] { return json(collectPowerInfo()); },
       R"j({"batteryPresent":false,"chargePercent":0,"status":"","designWh":null,"fullWh":null,
           "healthPercent":null,"acOnline":true,"tempC":0})j"},
      // Defender fails, BitLocker has no volume, no hot fix is installed.
      {"DesktopSecurity", "desktop", [] { return json(collectSecurityInfo()); },
       R"j({"secureBoot":"Off","tpm":"Not present","defender":"Unknown",
           "firewall":"Domain=True, Private=True, Public=False","bitLocker":"Unknown",
           "pendingReboot":false,"latestUpdate":" ",
           "osBuild":"Microsoft Windows 10 Home 10.0.19045 19045"})j"},
      // Every event from one provider: PowerShell prints "topIssues" as a bare text.
      {"DesktopStability", "desktop", [] { return json(collectStabilityInfo()); },
       R"j({"available":true,"criticalEvents":0,"warnings":3,"whea":0,"diskErrors":0,
           "bugChecks":0,"topIssues":["Microsoft-Windows-DistributedCOM: 3"]})j"},
  };
  return all;
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const std::string& name, const std::string& value)
      : name_(name), old_(environmentVariable(name)) {
    (void)setEnvironmentVariable(name, value);
  }
  ~ScopedVariable() { (void)setEnvironmentVariable(name_, old_); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CollectorsThroughRealPowerShell : public testing::TestWithParam<Case> {};

TEST_P(CollectorsThroughRealPowerShell, DecodeTheMockedMachine) {
  if (!RealPowerShell::available())
    GTEST_SKIP() << "TARVO_PWSH does not name a pwsh program; scripts/test sets it where dotnet "
                    "can install PowerShell 7";
  const Case& c = GetParam();
  RealPowerShell ps(c.machine);
  ScopedVariable zone("TZ", "UTC");
  json got = c.collect();
  json want = json::parse(c.want);
  EXPECT_EQ(got, want) << "differences: " << json::diff(want, got);
}

INSTANTIATE_TEST_SUITE_P(Mocks, CollectorsThroughRealPowerShell, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The laptop's battery reported in each way Windows can, read by the power query and scored by
// the power stage.
TEST(BatteryThroughRealPowerShell, CapacityUnitsAndScores) {
  if (!RealPowerShell::available()) GTEST_SKIP() << "TARVO_PWSH does not name a pwsh program";
  struct Case {
    std::string variant;
    std::string want;  // the power record, JSON
    int64_t score;
    std::string health;                // the "Battery health" metric; empty: none shown
    std::vector<std::string> details;  // of the findings
  };
  for (const auto& c : {
           // Relative units are no watt-hours: no capacity, no health, the default score.
           Case{"battery-relative",
                R"j({"designWh":null,"fullWh":null,"healthPercent":null})j",
                70,
                "",
                {}},
           // 0xFFFFFFFF is no full charge of 4,294,967 Wh.
           Case{"battery-unknown",
                R"j({"designWh":57,"fullWh":null,"healthPercent":null})j",
                70,
                "",
                {}},
           // 34.96 of 50 Wh: the health is 69.92 %, not the 70.0 % of 35.0 / 50.0.
           Case{"battery-worn",
                R"j({"designWh":50,"fullWh":35,"healthPercent":69.92})j",
                78,
                "70%",
                {"Full charge is 70% of design capacity."}},
           Case{"battery-dead",
                R"j({"designWh":50,"fullWh":0,"healthPercent":0})j",
                0,
                "0%",
                {"Full charge is 0% of design capacity."}},
           // 37.907 of 57.03 Wh over both batteries, whichever order Windows lists them in.
           Case{"battery-twin",
                R"j({"designWh":57,"fullWh":37.9,"healthPercent":66.46852533754164})j",
                74,
                "66%",
                {"Full charge is 66% of design capacity."}},
       }) {
    RealPowerShell ps(c.variant);
    PowerInfo power = collectPowerInfo();
    json got = json(power);
    json want = json::parse(c.want);
    for (const auto& [key, value] : want.items())
      EXPECT_EQ(got[key], value) << c.variant << " " << key;
    EXPECT_TRUE(power.batteryPresent) << c.variant;

    App app(AppConfig{});
    PowerStageOptions stage{.power = [&] { return power; },
                            .sensors = [] { return SensorSnapshot{.tempC = 40.1}; }};
    auto r = stagePower(app, std::stop_token{}, stage);
    ASSERT_TRUE(r) << c.variant;
    EXPECT_EQ(r->score, c.score) << c.variant;
    std::string health;
    for (const auto& m : *r->metrics)
      if (m.label == "Battery health") health = m.value;
    EXPECT_EQ(health, c.health) << c.variant;
    std::vector<std::string> details;
    for (const auto& f : *r->findings) details.push_back(f.detail);
    EXPECT_EQ(details, c.details) << c.variant;
  }
}

// Windows PowerShell writes redirected output in the console's OEM code page; the "abroad"
// machine's console is in code page 850, and its names are in French and Japanese.
TEST(NamesThroughRealPowerShell, ArriveIntactFromAnOemConsole) {
  if (!RealPowerShell::available()) GTEST_SKIP() << "TARVO_PWSH does not name a pwsh program";
  RealPowerShell ps("abroad");
  const std::string inventory =
      trimSpace(std::string(scripts::kInventory)) + " | ConvertTo-Json -Depth 8 -Compress";

  // Run with the quiet prelude alone, the scripts print code page 850: "ö" and "é" are single
  // bytes that are no UTF-8, and 850 has no katakana at all.
  auto withoutUtf8 = [](const std::string& script) {
    return execOutput(queryLimit(), "powershell.exe",
                      {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                       std::string(kQuietPrelude) + script});
  };
  json system = json::object();
  ASSERT_TRUE(detail::decodeOutput(withoutUtf8(inventory), system, /*asList=*/false));
  std::vector<std::string> audio;
  ASSERT_TRUE(detail::decodeOutput(withoutUtf8(std::string(scripts::kAudio)), audio,
                                   /*asList=*/true));
  EXPECT_EQ(system["hostname"], "J\uFFFDRG-PC");
  EXPECT_EQ(system["adapters"][0],
            "WLAN von J\uFFFDrg | Intel(R) Wi-Fi 6E AX211 160MHz | Up | 866.7 Mbps");
  EXPECT_EQ(audio, (std::vector<std::string>{"P\uFFFDriph\uFFFDrique audio USB [OK]",
                                             "????? (P\uFFFDriph\uFFFDrique audio USB)"}));

  // Through the runner, which asks for UTF-8 first, every name arrives as Windows holds it.
  system = collectSystem();
  EXPECT_EQ(system["hostname"], "JÖRG-PC");
  EXPECT_EQ(system["adapters"][0],
            "WLAN von Jörg | Intel(R) Wi-Fi 6E AX211 160MHz | Up | 866.7 Mbps");
  EXPECT_EQ(collectAudioInfo(), (std::vector<std::string>{"Périphérique audio USB [OK]",
                                                          "スピーカー (Périphérique audio USB)"}));
}

}  // namespace
}  // namespace tarvo
