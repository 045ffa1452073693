// The collectors of how the machine is doing, against the fixture trees of a laptop, a desktop
// and a virtual machine with the stand-ins of testing/linux_tools answering for smartctl,
// journalctl, lsblk, nft and iptables, and against small trees written by the tests for the
// cases a whole machine would hide.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "probes/linux/collectors.h"
#include "probes/linux/firewall.h"
#include "probes/linux/kernel_files.h"
#include "probes/linux/sensors.h"
#include "probes/linux/tool_stand_ins_test.h"
#include "testing/test_support.h"

namespace tarvo {

// Readable failures: the records as their fields.
void PrintTo(const DiskHealth& d, std::ostream* os) {
  *os << "{" << d.name << " | " << d.media << " | " << d.bus << " | " << d.health << " | wear "
      << d.wear << " | " << d.tempC << " C | errors " << d.readErrors << "/" << d.writeErrors
      << " | " << d.powerOnHours << " h | " << d.sizeGb << " GB | " << d.healthNote << "}";
}
void PrintTo(const PowerInfo& p, std::ostream* os) {
  auto reading = [](const std::optional<double>& v) {
    return v ? std::to_string(*v) : std::string("absent");
  };
  *os << "{battery " << p.batteryPresent << ", " << p.chargePercent << " %, " << reading(p.designWh)
      << "/" << reading(p.fullWh) << " Wh, health " << reading(p.healthPercent) << ", ac "
      << p.acOnline << ", " << p.tempC << " C}";
}
void PrintTo(const SecurityInfo& s, std::ostream* os) {
  *os << "{" << s.secureBoot << " | " << s.tpm << " | " << s.defender << " | " << s.firewall
      << " | " << s.bitLocker << " | reboot " << s.pendingReboot << " | [" << s.latestUpdate
      << "] | " << s.osBuild << "}";
}
void PrintTo(const StabilityInfo& s, std::ostream* os) {
  *os << "{available " << s.available << ", " << s.criticalEvents << " critical, " << s.warnings
      << " errors, whea " << s.whea << ", disk " << s.diskErrors << ", bugchecks " << s.bugChecks;
  for (const auto& t : s.topIssues) *os << ", [" << t << "]";
  *os << "}";
}

namespace {

namespace fs = std::filesystem;

// ---- Sensors ----

// /proc/stat text whose aggregate line holds `ticks` (user nice system idle iowait irq softirq
// steal guest guest_nice).
std::string statText(const std::vector<long long>& ticks) {
  std::string line = "cpu ";
  for (long long t : ticks) line += " " + std::to_string(t);
  return line + "\ncpu0 1 2 3 4 5 6 7 8 0 0\nintr 1 2\nctxt 99\nbtime 1727334815\n";
}

TEST(CpuLoadPercent, BusyShareBetweenTwoReadings) {
  const std::vector<long long> base = {1843321, 4012, 612455, 28911402, 41022, 0, 20391, 0, 0, 0};
  auto plus = [&](std::vector<long long> delta) {
    for (size_t i = 0; i < delta.size(); ++i) delta[i] += base[i];
    return statText(delta);
  };
  auto fixture = readKernelFile(linuxFixture("laptop"), "proc/stat");
  ASSERT_TRUE(fixture);
  struct Case {
    const char* what;
    std::string before, after;
    double want;
  };
  const Case cases[] = {
      {"user and system against idle", *fixture, plus({300, 0, 100, 600, 0, 0, 0, 0, 0, 0}), 40.0},
      {"iowait is idle time", *fixture, plus({100, 0, 0, 600, 300, 0, 0, 0, 0, 0}), 10.0},
      {"irq, softirq and steal are busy", *fixture, plus({0, 0, 0, 700, 0, 100, 100, 100, 0, 0}),
       30.0},
      // Guest time is already counted inside user time.
      {"guest not counted twice", *fixture, plus({200, 0, 0, 600, 0, 0, 0, 0, 200, 0}), 25.0},
      {"one decimal", *fixture, plus({1, 0, 0, 2, 0, 0, 0, 0, 0, 0}), 33.3},
      {"no time passed", *fixture, *fixture, 0},
      {"no aggregate line", *fixture, "cpu0 1 2 3 4 5 6 7 8 0 0\n", 0},
      {"counters reset", plus({500, 0, 0, 500, 0, 0, 0, 0, 0, 0}), *fixture, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(cpuLoadPercent(c.before, c.after), c.want) << c.what;
}

TEST(PackageTempC, EachMachine) {
  // The laptop's coretemp is the fifth hwmon, behind an NVMe drive's; the desktop's k10temp
  // comes after the GPU's and the drive's, and its ACPI zone reads a made-up 16.8 °C.
  struct Case {
    const char* machine;
    double want;
  };
  for (auto [machine, want] :
       {Case{"laptop", 48.0}, Case{"desktop", 58.8}, Case{"vm", 0}, Case{"raspberry-pi-5", 51.6}})
    EXPECT_DOUBLE_EQ(packageTempC(linuxFixture(machine)), want) << machine;
}

TEST(PackageTempC, DriverLabelsAndThermalZones) {
  struct Case {
    const char* what;
    Files files;
    double want;
  };
  const Case cases[] = {
      {"k10temp prefers Tdie to Tctl",
       {{"sys/class/hwmon/hwmon0/name", "k10temp\n"},
        {"sys/class/hwmon/hwmon0/temp1_label", "Tctl\n"},
        {"sys/class/hwmon/hwmon0/temp1_input", "71250\n"},
        {"sys/class/hwmon/hwmon0/temp2_label", "Tdie\n"},
        {"sys/class/hwmon/hwmon0/temp2_input", "61250\n"}},
       61.2},
      {"coretemp on an old kernel keeps its files under device/",
       {{"sys/class/hwmon/hwmon1/device/name", "coretemp\n"},
        {"sys/class/hwmon/hwmon1/device/temp2_label", "Core 0\n"},
        {"sys/class/hwmon/hwmon1/device/temp2_input", "40000\n"},
        {"sys/class/hwmon/hwmon1/device/temp1_label", "Package id 0\n"},
        {"sys/class/hwmon/hwmon1/device/temp1_input", "44000\n"}},
       44.0},
      {"unlabelled zenpower reads temp1",
       {{"sys/class/hwmon/hwmon0/name", "zenpower\n"},
        {"sys/class/hwmon/hwmon0/temp1_input", "55125\n"}},
       55.1},
      {"package zone before the ACPI zone, hwmon of a drive ignored",
       {{"sys/class/hwmon/hwmon0/name", "nvme\n"},
        {"sys/class/hwmon/hwmon0/temp1_input", "38850\n"},
        {"sys/class/thermal/thermal_zone0/type", "acpitz\n"},
        {"sys/class/thermal/thermal_zone0/temp", "30000\n"},
        {"sys/class/thermal/thermal_zone1/type", "x86_pkg_temp\n"},
        {"sys/class/thermal/thermal_zone1/temp", "52350\n"}},
       52.4},
      {"a CPU driver reading 0 is no reading",
       {{"sys/class/hwmon/hwmon0/name", "coretemp\n"},
        {"sys/class/hwmon/hwmon0/temp1_input", "0\n"},
        {"sys/class/thermal/thermal_zone0/type", "acpitz\n"},
        {"sys/class/thermal/thermal_zone0/temp", "27800\n"}},
       27.8},
  };
  for (const auto& c : cases) {
    TempFolder root;
    writeFiles(root.path(), c.files);
    EXPECT_DOUBLE_EQ(packageTempC(root.path()), c.want) << c.what;
  }
}

TEST(AverageClockMHz, CpuinfoThenCpufreq) {
  struct Case {
    const char* what;
    Files files;
    double want;
  };
  const Case cases[] = {
      {"every cpu MHz line",
       {{"proc/cpuinfo",
         "processor\t: 0\ncpu MHz\t\t: 1000.500\n\nprocessor\t: 1\ncpu MHz\t\t: 2000.500\n\n"},
        {"sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3000000\n"}},
       1500.5},
      {"cpufreq in kHz without cpuinfo lines",
       {{"proc/cpuinfo",
         "processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\nBogoMIPS\t: 48.00\n"},
        {"sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1800000\n"},
        {"sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "2200000\n"},
        {"sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq", "9999999\n"}},
       2000},
      {"neither", {{"proc/cpuinfo", "processor\t: 0\n"}}, 0},
  };
  for (const auto& c : cases) {
    TempFolder root;
    writeFiles(root.path(), c.files);
    EXPECT_DOUBLE_EQ(averageClockMHz(root.path()), c.want) << c.what;
  }
}

TEST(CollectSensorsLinux, ReadsTheMachine) {
  // One unchanging stat file gives no time between the two readings, so no load.
  CpuLoadMeter meter;
  auto s = collectSensorsLinux(linuxFixture("laptop"), meter);
  EXPECT_EQ(s.load, 0);
  EXPECT_GT(s.mhz, 1000);
  EXPECT_DOUBLE_EQ(s.tempC, 48.0);
}

// A quad-core machine's /proc/stat in four readings: before a one-second interval with every
// core busy, right after it, 250 ms later once the workers have stopped, and after another
// 250 ms at half load.
std::string cpuLoadStat(int step) {
  auto text = readKernelFile(linuxFixture("cpu-load"), "stat." + std::to_string(step));
  EXPECT_TRUE(text) << step;
  return text.value_or("");
}

TEST(CpuLoadMeter, BusyShareSinceTheLastRecentReading) {
  using namespace std::chrono_literals;
  const auto t0 = CpuLoadMeter::Clock::time_point{} + 1h;
  struct Step {
    const char* what;
    int stat;
    CpuLoadMeter::Clock::duration at;
    std::optional<double> want;
  };
  const Step steps[] = {
      {"the first reading has nothing before it", 0, 0s, std::nullopt},
      {"the whole busy interval, not the idle moment after it", 1, 1s, 98.5},
      {"250 ms after the workers stopped", 2, 1250ms, 4.0},
      {"six seconds on the previous reading is too old", 3, 7250ms, std::nullopt},
      {"no time passed", 3, 7250ms, std::nullopt},
      {"counters that went back", 0, 7500ms, std::nullopt},
      {"after that, the next window counts again", 1, 8500ms, 98.5},
  };
  CpuLoadMeter meter;
  for (const auto& step : steps)
    EXPECT_EQ(meter.sinceLast(cpuLoadStat(step.stat), t0 + step.at), step.want) << step.what;
}

TEST(CollectSensorsLinux, LoadSinceThePreviousSnapshot) {
  TempFolder root;
  writeFiles(root.path(), {{"proc/stat", cpuLoadStat(0)}});
  CpuLoadMeter meter;
  // Nothing before: a 250 ms window of its own, over a file that does not change.
  EXPECT_EQ(collectSensorsLinux(root.path(), meter).load, 0);
  // The machine worked since: that is the load, not the idle 250 ms that would follow.
  writeFiles(root.path(), {{"proc/stat", cpuLoadStat(1)}});
  EXPECT_DOUBLE_EQ(collectSensorsLinux(root.path(), meter).load, 98.5);
}

// ---- Power ----

constexpr std::optional<double> kAbsent;

TEST(CollectPowerInfoLinux, EachMachine) {
  struct Case {
    const char* machine;
    PowerInfo want;
  };
  const Case cases[] = {
      // Charge counters (µAh) times the design voltage: 4.4 Ah x 11.1 V and 3.96 Ah x 11.1 V.
      // The mouse's battery is not the laptop's.
      {"laptop", {true, 64, "", 48.8, 44.0, 90.2, false, 48.0}},
      // Only a mouse battery and no mains supply: a desktop on AC.
      {"desktop", {false, 0, "", kAbsent, kAbsent, kAbsent, true, 58.8}},
      {"vm", {false, 0, "", kAbsent, kAbsent, kAbsent, true, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(collectPowerInfoLinux(linuxFixture(c.machine)), c.want) << c.machine;
}

// A ThinkPad with its internal battery and a hot-swap one that gives no capacity attribute:
// the machine's charge, capacities and health are those of both together.
TEST(CollectPowerInfoLinux, TwoBatteriesSummed) {
  PowerInfo p = collectPowerInfoLinux(linuxFixture("laptop-two-batteries"));
  EXPECT_TRUE(p.batteryPresent);
  EXPECT_EQ(p.chargePercent, 72);  // 10.0 + 52.7 Wh of 20.7 + 65.9 Wh
  EXPECT_EQ(p.designWh, 95.5);
  EXPECT_EQ(p.fullWh, 86.6);
  EXPECT_EQ(p.healthPercent, 90.7);
  EXPECT_FALSE(p.acOnline);
}

TEST(CollectPowerInfoLinux, CapacityAndMains) {
  struct Case {
    const char* what;
    Files files;
    PowerInfo want;
  };
  const Case cases[] = {
      // 30.5 / 40.0 is 76.25 %: ties go to the even neighbour, as [math]::Round does.
      {"energy counters, no mains, charging",
       {{"sys/class/power_supply/BAT0/type", "Battery\n"},
        {"sys/class/power_supply/BAT0/status", "Charging\n"},
        {"sys/class/power_supply/BAT0/capacity", "41\n"},
        {"sys/class/power_supply/BAT0/energy_full_design", "40000000\n"},
        {"sys/class/power_supply/BAT0/energy_full", "30500000\n"}},
       {true, 41, "", 40.0, 30.5, 76.2, true, 0}},
      {"charge counters without a design voltage, no mains, discharging",
       {{"sys/class/power_supply/BAT1/type", "Battery\n"},
        {"sys/class/power_supply/BAT1/status", "Discharging\n"},
        {"sys/class/power_supply/BAT1/capacity", "12\n"},
        {"sys/class/power_supply/BAT1/charge_full_design", "4400000\n"},
        {"sys/class/power_supply/BAT1/charge_full", "3960000\n"}},
       {true, 12, "", kAbsent, kAbsent, kAbsent, false, 0}},
      {"online mains wins over the battery's word",
       {{"sys/class/power_supply/ADP1/type", "Mains\n"},
        {"sys/class/power_supply/ADP1/online", "1\n"},
        {"sys/class/power_supply/BAT0/type", "Battery\n"},
        {"sys/class/power_supply/BAT0/status", "Discharging\n"},
        {"sys/class/power_supply/BAT0/capacity", "99\n"}},
       {true, 99, "", kAbsent, kAbsent, kAbsent, true, 0}},
      {"an empty bay is no battery",
       {{"sys/class/power_supply/BAT0/type", "Battery\n"},
        {"sys/class/power_supply/BAT0/present", "0\n"}},
       {false, 0, "", kAbsent, kAbsent, kAbsent, true, 0}},
  };
  for (const auto& c : cases) {
    TempFolder root;
    writeFiles(root.path(), c.files);
    EXPECT_EQ(collectPowerInfoLinux(root.path()), c.want) << c.what;
  }
}

// ---- Security ----

TEST(CollectSecurityInfoLinux, EachMachine) {
  struct Case {
    const char* machine;
    SecurityInfo want;
  };
  const Case cases[] = {
      // ufw through iptables-nft: both front ends show the dropping chains. The root file
      // system is on LVM inside LUKS. apt's last entry removed a package, so the upgrade
      // before it is the latest update.
      {"laptop",
       {"On", "Present, ready=True", "not applicable", "nftables=True, iptables=True", "On", true,
        "linux-firmware 2024-09-26 07:30:11", "Ubuntu 24.04.1 LTS, kernel 6.8.0-45-generic"}},
      // firewalld filters in nftables alone, so iptables' empty tables are not named. Only
      // the archive disk is encrypted. A TPM 1.2 that is deactivated is present, not ready.
      {"desktop",
       {"Off", "Present, ready=False", "not applicable", "nftables=True", "Off", false,
        "firefox-130.0-2.fc40.x86_64 2024-09-18T09:12:50+0200",
        "Fedora Linux 40 (Workstation Edition), kernel 6.10.6-200.fc40.x86_64"}},
      // No EFI, no TPM, stock rules that accept everything; apt's history was rotated away
      // and dpkg's log answers.
      {"vm",
       {"Unsupported", "Not present", "not applicable", "nftables=False, iptables=False", "Off",
        false, "openssl 2024-08-30 06:25:14",
        "Debian GNU/Linux 11 (bullseye), kernel 5.10.0-32-amd64"}},
  };
  for (const auto& c : cases) {
    ToolsFor tools(linuxFixture(c.machine));
    EXPECT_EQ(collectSecurityInfoLinux(linuxFixture(c.machine)), c.want) << c.machine;
  }
}

// What the stand-ins print on machines whose rules are the point: only traffic to this machine
// counts, so Docker's dropping FORWARD chain and a lone accept rule leave the firewall off.
TEST(FirewallStateLinux, OnlyFilteredInputCounts) {
  struct Case {
    const char* machine;
    std::string want;
  };
  const Case cases[] = {
      {"firewall/docker", "nftables=False, iptables=False"},
      // ip6tables answers too; nft is not there for this user.
      {"firewall/ufw", "iptables=True"},
      // The reject sits in the zone chain that filter_INPUT reaches through a jump and a goto.
      {"firewall/firewalld", "nftables=True"},
      {"firewall/ssh-accept", "nftables=False, iptables=False"},
      {"firewall/nft-drop", "nftables=True"},
      {"firewall/not-root", "Unknown (needs root)"},
  };
  for (const auto& c : cases) {
    ToolsFor tools(linuxFixture(c.machine));
    EXPECT_EQ(firewallStateLinux(), c.want) << c.machine;
  }
  ToolsFor none(linuxFixture("firewall/docker"), /*withTools=*/false);
  EXPECT_EQ(firewallStateLinux(), "Unknown (nft and iptables are not installed)");
}

TEST(FirewallStateLinux, RuleTexts) {
  struct Case {
    const char* what;
    std::string rules;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {"REJECT two jumps down", "-P INPUT ACCEPT\n-A INPUT -j a\n-A a -g b\n-A b -j REJECT\n",
       true},
      {"DROP only on the forward path",
       "-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-A FORWARD -j f\n-A f -j DROP\n", false},
      {"a jump loop ends", "-P INPUT ACCEPT\n-A INPUT -j a\n-A a -j b\n-A b -j a\n", false},
      {"a comment that reads like a jump",
       "-P INPUT ACCEPT\n-A INPUT -m comment --comment \"-j DROP\" -j ACCEPT\n", false},
      {"no policy line: not a rule listing", "iptables: command not found\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(iptablesFiltersInput(c.rules), c.want) << c.what;

  // A verdict map's goto is followed; a drop in the bridge family filters frames, not input.
  auto ruleset = nlohmann::json::parse(R"j({"nftables": [
    {"chain": {"family": "inet", "table": "t", "name": "in", "type": "filter", "hook": "input",
               "policy": "accept"}},
    {"chain": {"family": "inet", "table": "t", "name": "zone"}},
    {"rule": {"family": "inet", "table": "t", "chain": "in", "expr": [{"vmap": {
      "key": {"meta": {"key": "iifname"}},
      "data": {"set": [["eth0", {"goto": {"target": "zone"}}]]}}}]}},
    {"rule": {"family": "inet", "table": "t", "chain": "zone", "expr": [{"drop": null}]}},
    {"chain": {"family": "bridge", "table": "b", "name": "in", "type": "filter", "hook": "input",
               "policy": "drop"}}]})j");
  EXPECT_EQ(nftablesFiltersInput(ruleset), true);
  ruleset["nftables"][3]["rule"]["expr"] = nlohmann::json::parse(R"j([{"accept": null}])j");
  EXPECT_EQ(nftablesFiltersInput(ruleset), false);
  EXPECT_EQ(nftablesFiltersInput(nlohmann::json::object()), std::nullopt);
}

TEST(CollectSecurityInfoLinux, FirmwareAndLogEdges) {
  const std::string kSecureBoot =
      "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  const std::string kOtherVariable =
      "sys/firmware/efi/efivars/BootCurrent-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  struct Case {
    const char* what;
    Files files;
    std::string secureBoot, tpm, latestUpdate;
  };
  const Case cases[] = {
      {"no Secure Boot variable, a TPM 1.2 enabled and active (old layout), no installation",
       {{kOtherVariable, std::string("\x06\0\0\0\x01\0", 6)},
        {"sys/class/tpm/tpm0/device/enabled", "1\n"},
        {"sys/class/tpm/tpm0/device/active", "1\n"},
        {"var/log/apt/history.log", "\nStart-Date: 2024-09-27  12:00:05\nRemove: htop:amd64\n"}},
       "Off",
       "Present, ready=True",
       " "},
      // Without efivarfs mounted nothing can be told; a TPM device without attributes is a
      // 2.0 chip on a kernel before tpm_version_major.
      {"efivars not mounted, a bare TPM device, yum's log",
       {{"sys/firmware/efi/fw_platform_size", "64\n"},
        {"sys/class/tpm/tpm0/uevent", "MAJOR=10\nMINOR=224\nDEVNAME=tpm0\n"},
        {"var/log/yum.log",
         "May 02 10:11:12 Installed: htop-2.2.0-3.el7.x86_64\n"
         "May 03 09:00:01 Updated: bash-4.2.46-34.el7.x86_64\n"
         "May 04 09:00:01 Erased: htop\n"}},
       "Unknown",
       "Present, ready=True",
       "bash-4.2.46-34.el7.x86_64 May 03 09:00:01"},
      {"a Secure Boot variable cut short, no log at all",
       {{kSecureBoot, std::string("\x06\0\0\0", 4)}},
       "Unknown",
       "Not present",
       "Unknown"},
  };
  for (const auto& c : cases) {
    TempFolder root;
    writeFiles(root.path(), c.files);
    ToolsFor tools(root.path());
    auto s = collectSecurityInfoLinux(root.path());
    EXPECT_EQ(s.secureBoot, c.secureBoot) << c.what;
    EXPECT_EQ(s.tpm, c.tpm) << c.what;
    EXPECT_EQ(s.latestUpdate, c.latestUpdate) << c.what;
  }
}

// ---- Stability ----

TEST(CollectStabilityInfoLinux, EachMachine) {
  auto week = [](int64_t critical, int64_t errors, int64_t machineChecks, int64_t disk,
                 int64_t crashes, std::vector<std::string> top, std::string source) {
    StabilityInfo s;
    s.available = true;
    s.criticalEvents = critical;
    s.warnings = errors;
    s.whea = machineChecks;
    s.diskErrors = disk;
    s.bugChecks = crashes;
    s.topIssues = std::move(top);
    s.source = std::move(source);
    return s;
  };
  // The laptop's week: two ACPI errors, two NVMe time-outs and an ext4 error in the kernel, a
  // machine check, a kernel BUG, a core dump, an application's own "Oops ... I/O error" that
  // is neither crash nor disk fault, and a message journalctl gives as bytes.
  StabilityInfo laptop = week(
      3, 10, 1, 3, 1,
      {"kernel: 7", "systemd: 2", "bluetoothd: 1", "gnome-shell: 1", "systemd-coredump: 1"}, "");
  StabilityInfo desktop = week(0, 0, 0, 0, 0, {}, "");
  // The virtual machine runs no journald: no journal files, and journalctl then prints nothing
  // with status 0, which must not read as a quiet week. Its kernel log since boot answers: an
  // ACPI error, two I/O errors, an out-of-memory kill and a BUG, and a failure that systemd
  // wrote to the kernel log (the daemon facility, so not a kernel message); the BUG left the
  // kernel tainted.
  StabilityInfo vm = week(1, 5, 0, 2, 1, {"kernel: 5", "systemd: 1"}, "kernel log since boot");
  for (auto [machine, want] : {std::pair{"laptop", laptop}, {"desktop", desktop}, {"vm", vm}}) {
    ToolsFor tools(linuxFixture(machine));
    auto got = collectStabilityInfoLinux(linuxFixture(machine));
    std::vector<std::string> counters;
    for (const auto& c : got.counters) counters.push_back(c.title + ": " + c.detail);
    got.counters.clear();
    EXPECT_EQ(got, want) << machine;
    if (std::string(machine) == "vm")
      EXPECT_EQ(counters,
                (std::vector<std::string>{
                    "The kernel is tainted: Taint flags since boot: kernel died recently.",
                    "Processes were killed for lack of memory: 1 process(es) were ended by the "
                    "kernel's out-of-memory killer since boot."}));
    else
      EXPECT_TRUE(counters.empty()) << machine;
  }
}

TEST(CollectStabilityInfoLinux, JournalThatCannotBeRead) {
  const std::string ownEntry =
      R"({"PRIORITY":"3","SYSLOG_IDENTIFIER":"gnome-shell","MESSAGE":"JS ERROR","_TRANSPORT":"journal"})";
  // Nor is the kernel log: the tree has no /dev/kmsg, and dmesg is refused.
  const std::string kNoKernelLog =
      "; kernel log: /dev/kmsg: No such file or directory; dmesg: exit status 1: read kernel "
      "buffer failed: Operation not permitted";
  const std::string kNotReadable =
      "Event log unavailable: system journal: not readable by this user (root and the "
      "systemd-journal and adm groups may read it)" +
      kNoKernelLog;
  struct Case {
    const char* what;
    std::string output, exit;
    bool available;
    std::vector<std::string> topIssues;
  };
  const Case cases[] = {
      // A user outside the journal's groups sees only their own entries, with status 0.
      {"only the user's own entries",
       ownEntry + "\nHint: You are currently not seeing messages from other users and the system.\n"
                  "      Users in groups 'adm', 'systemd-journal' can see all messages.\n"
                  "      Pass -q to turn off this notice.\n",
       "0",
       false,
       {kNotReadable}},
      {"no file readable",
       "No journal files were opened due to insufficient permissions.\n",
       "1",
       false,
       {kNotReadable}},
      {"journalctl fails",
       "Failed to open journal directory: Input/output error\n",
       "1",
       false,
       {"Event log unavailable: system journal: journalctl exit status 1: Failed to open journal "
        "directory: Input/output error" +
        kNoKernelLog}},
      // A member of the groups may lack one user's file; the system journal is read.
      {"one file unreadable",
       "Warning: some journal files were not opened due to insufficient permissions.\n" + ownEntry +
           "\n",
       "0",
       true,
       {"gnome-shell: 1"}},
  };
  for (const auto& c : cases) {
    TempFolder root;
    writeFiles(root.path(),
               {{"run/log/journal/5f2c1a9e8b7d4e3fa1c0b9d8e7f6a5b4/system.journal", "LPKSHHRH"},
                {"tools/journalctl/output", c.output},
                {"tools/journalctl/exit", c.exit + "\n"}});
    ToolsFor tools(root.path());
    auto s = collectStabilityInfoLinux(root.path());
    EXPECT_EQ(s.available, c.available) << c.what;
    EXPECT_EQ(s.topIssues, c.topIssues) << c.what;
  }
}

// ---- Disk health ----

TEST(CollectDiskHealthLinux, EachMachine) {
  struct Case {
    const char* machine;
    std::vector<DiskHealth> want;
  };
  const Case cases[] = {
      {"laptop",
       {{"SAMSUNG MZVL21T0HCLR-00BL7", "SSD", "NVMe", "Healthy", 2, 36, 0, 0, 1843, 953.9, "",
         ""}}},
      // A worn, hot NVMe drive with media errors that still passes its own check; a failing
      // hard disk; a USB stick (removable, whatever its rotation flag says) behind a bridge
      // smartctl cannot talk through. The optical drive, the device-mapper volume and
      // compressed swap are no physical disks.
      {"desktop",
       {{"WD_BLACK SN850X 1000GB", "SSD", "NVMe", "Warning", 84, 61, 3, 0, 9127, 931.5, "",
         "3 media errors"},
        {"ST2000DM008-2FR1", "HDD", "SATA", "Unhealthy", 0, 41, 12, 0, 31250, 1863.0, "",
         "self-assessment failed, 3816 reallocated sectors, 56 pending sectors, 56 "
         "offline-uncorrectable sectors"},
        {"Samsung Flash Drive FIT", "Removable", "USB", "", 0, 0, 0, 0, 0, 119.5,
         "the device reports no SMART data", ""}}},
      // The SD card and the USB stick are removable media; the card reader's empty slot is no
      // disk. Neither tool answer is there: smartctl is refused.
      {"raspberry-pi-5",
       {{"SN64G", "Removable", "MMC", "", 0, 0, 0, 0, 0, 59.5, "needs root", ""},
        {"SanDisk Cruzer Blade", "Removable", "USB", "", 0, 0, 0, 0, 0, 29.2, "needs root", ""}}},
      // One multipath namespace, not its two paths.
      {"ampere-altra",
       {{"SAMSUNG MZQL23T8HCLS-00A07", "SSD", "NVMe", "", 0, 0, 0, 0, 0, 3577.0, "needs root",
         ""}}},
      // Virtio has no model, no meaningful rotation flag and no SMART.
      {"vm",
       {{"vda", "Unspecified", "Virtio", "", 0, 0, 0, 0, 0, 20.0,
         "the device reports no SMART data", ""}}},
      // An NVMe drive whose spare ran out (critical warning bit 0) past its rated endurance,
      // and a disk that passes its own check while it grows bad sectors.
      {"server",
       {{"INTEL SSDPE2KX020T8", "SSD", "NVMe", "Unhealthy", 104, 36, 0, 0, 38211, 1863.0, "",
         "available spare below its threshold, available spare 4% under its threshold of 10%, "
         "rated endurance used up (104%)"},
        {"WDC WD40EFRX-68N", "HDD", "SATA", "Warning", 0, 35, 0, 0, 44012, 3726.0, "",
         "16 reallocated sectors, 8 pending sectors, 1 offline-uncorrectable sector"}}},
  };
  for (const auto& c : cases) {
    ToolsFor tools(linuxFixture(c.machine));
    EXPECT_EQ(collectDiskHealthLinux(linuxFixture(c.machine)), c.want) << c.machine;
  }
}

TEST(CollectDiskHealthLinux, SmartReadings) {
  auto ataSsd = [](int exitStatus, int wearLevelling) {
    return R"({"smartctl":{"version":[7,3],"exit_status":)" + std::to_string(exitStatus) +
           R"(},"device":{"name":"/dev/sdc","type":"sat","protocol":"ATA"},
"model_name":"Samsung SSD 870 EVO 500GB","smart_status":{"passed":true},
"ata_smart_attributes":{"revision":1,"table":[
{"id":9,"name":"Power_On_Hours","value":97,"worst":97,"thresh":0,"raw":{"value":14021,"string":"14021"}},
{"id":177,"name":"Wear_Leveling_Count","value":)" +
           std::to_string(wearLevelling) +
           R"(,"worst":93,"thresh":0,"raw":{"value":61,"string":"61"}},
{"id":187,"name":"Reported_Uncorrect","value":100,"worst":100,"thresh":0,"raw":{"value":0,"string":"0"}}]},
"power_on_time":{"hours":14021},"temperature":{"current":33}})";
  };
  const std::string kSata =
      "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sdc";
  const std::string kNvme = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme1/nvme1n1";
  struct Case {
    const char* what;
    std::string device, json;
    DiskHealth want;
  };
  const Case cases[] = {
      {"ATA SSD: wear from the remaining-life attribute",
       kSata,
       ataSsd(0, 93),
       {"Samsung SSD 870", "SSD", "SATA", "Healthy", 7, 33, 0, 0, 14021, 465.8, "", ""}},
      // Bit 4 of the exit status: a pre-failure attribute at its threshold now.
      {"ATA SSD passing with an attribute at its threshold",
       kSata,
       ataSsd(16, 5),
       {"Samsung SSD 870", "SSD", "SATA", "Warning", 95, 33, 0, 0, 14021, 465.8, "",
        "a pre-failure attribute is at its threshold"}},
      // Bit 2: reliability degraded. The drive itself still passes.
      {"NVMe critical warning",
       kNvme,
       R"({"smartctl":{"exit_status":0},"smart_status":{"passed":true,"nvme":{"value":4}},
"nvme_smart_health_information_log":{"critical_warning":4,"percentage_used":12,"media_errors":0},
"temperature":{"current":47},"power_on_time":{"hours":800}})",
       {"Samsung SSD 870", "SSD", "NVMe", "Unhealthy", 12, 47, 0, 0, 800, 465.8, "",
        "reliability degraded"}},
      {"SCSI error counters",
       kSata,
       R"({"smartctl":{"exit_status":0},"smart_status":{"passed":true},"temperature":{"current":30},
"power_on_time":{"hours":5},"scsi_error_counter_log":{"read":{"total_uncorrected_errors":4},
"write":{"total_uncorrected_errors":2}}})",
       {"Samsung SSD 870", "SSD", "SATA", "Healthy", 0, 30, 4, 2, 5, 465.8, "", ""}},
      // smartctl killed halfway through its document: nothing of it is a reading.
      {"document cut short",
       kSata,
       R"({"smartctl":{"exit_status":0},"smart_status":{"passed":tr)",
       {"Samsung SSD 870", "SSD", "SATA", "", 0, 0, 0, 0, 0, 465.8,
        "the device reports no SMART data", ""}},
      // The stand-in answers a disk without a document as smartctl does for a user who may
      // not open the device.
      {"device not opened",
       kSata,
       "",
       {"Samsung SSD 870", "SSD", "SATA", "", 0, 0, 0, 0, 0, 465.8, "needs root", ""}},
  };
  for (const auto& c : cases) {
    TempFolder root;
    // /sys/block holds links into the device tree, whose path tells the bus.
    std::string disk = fs::path(c.device).filename().string();
    std::string target = "sys/" + c.device;
    writeFiles(root.path(), {{target + "/size", "976773168\n"},
                             {target + "/device/model", "Samsung SSD 870 \n"},
                             {target + "/queue/rotational", "0\n"}});
    if (!c.json.empty()) writeFiles(root.path(), {{"tools/smartctl/" + disk + ".json", c.json}});
    fs::create_directories(root.path() / "sys/block");
    fs::create_directory_symlink("../" + c.device, root.path() / "sys/block" / disk);
    ToolsFor tools(root.path());
    auto disks = collectDiskHealthLinux(root.path());
    ASSERT_EQ(disks.size(), 1u) << c.what;
    EXPECT_EQ(disks[0], c.want) << c.what;
  }
}

// ---- Without the tools ----

TEST(LinuxHealthCollectors, WithoutToolsNothingIsMadeUp) {
  // Not installed, or not on PATH: what needs a tool reads as unknown, never as clean.
  ToolsFor none(linuxFixture("laptop"), /*withTools=*/false);
  auto security = collectSecurityInfoLinux(linuxFixture("laptop"));
  EXPECT_EQ(security.firewall, "Unknown (nft and iptables are not installed)");
  EXPECT_EQ(security.bitLocker, "Unknown");
  EXPECT_EQ(security.secureBoot, "On");  // files still answer

  auto stability = collectStabilityInfoLinux(linuxFixture("laptop"));
  EXPECT_FALSE(stability.available);
  ASSERT_EQ(stability.topIssues.size(), 1u);
  EXPECT_TRUE(stability.topIssues[0].starts_with("Event log unavailable: system journal: "))
      << stability.topIssues[0];

  auto disks = collectDiskHealthLinux(linuxFixture("laptop"));
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].health, "");
  EXPECT_EQ(disks[0].reason, "smartctl is not installed");
  EXPECT_EQ(disks[0].wear, 0);
  EXPECT_EQ(disks[0].sizeGb, 953.9);
}

}  // namespace
}  // namespace tarvo
