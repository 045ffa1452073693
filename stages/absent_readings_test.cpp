// Readings the machine did not give, across every stage: shown as "not reported", left out of
// composed texts, never as a measured 0. And each platform's words in the stages' texts.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "engine/readings.h"

#include "stages/cpu.h"
#include "stages/display.h"
#include "stages/gpu.h"
#include "stages/inventory.h"
#include "stages/memory.h"
#include "stages/network.h"
#include "stages/power.h"
#include "stages/security.h"
#include "stages/stability.h"
#include "stages/stage_testing.h"
#include "stages/storage.h"

// The fixtures name only the fields they set; the rest are empty on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tarvo {
namespace {

// One result of every stage that judges probe readings, from a machine that answered nothing:
// sensors absent, queries failed, no battery, no connection, a disk whose SMART is unreadable.
std::vector<StageResult> resultsWithNothingRead(const PlatformWords& w) {
  // Speeds and bandwidths are the agent's own measurements and are filled in; what a probe would
  // give, such as temperature, load or installed memory, stays at its default, which stands for
  // absent.
  CpuFigures cpu{.workers = 4, .single = 4e8, .all = 1.6e9, .first = 4e8, .last = 4e8};
  MemoryFigures memory{.bufferMB = 256, .bandwidth = 5, .latencyNs = 70};
  StorageFigures storage{.fileMB = 256, .writeMBps = 400, .readMBps = 500};
  storage.disks = {DiskHealth{.name = "vda", .media = "Unspecified", .reason = "needs root"}};
  NetworkFigures network{.dns = "ok", .adapters = {NetAdapter{.name = "eth0", .state = "Up"}}};
  PowerInfo battery{.batteryPresent = true, .chargePercent = 80, .designWh = 57};
  // The page reported its size but no frame timing. Together with the result for no browser data
  // at all, this covers two ways in which the display stage can lack a timing.
  BrowserDisplay untimed{.width = 1280, .height = 900, .pixelRatio = 1, .visibility = "visible"};
  // The order here fixes the order of the labels expected in EachAbsentReadingSaysNotReported. The
  // zeros passed to powerResult include an absent temperature and an absent CPU retention, the
  // resolution "x" is a mode with neither width nor height, and the empty entry in gpus is an
  // adapter without a name.
  return {
      cpuResult(cpu, w.cpu),
      memoryResult(memory, w.memory),
      storageResult(storage, w.storage),
      gpuResult(GPUInfo{.resolution = "x"}, std::nullopt, w.gpu),
      networkResult(network, "127.0.0.9"),
      displayResult(DisplayInfo{}, std::nullopt, w.display),
      displayResult(DisplayInfo{}, untimed, w.display),
      powerResult(PowerInfo{}, 0, 0, 0),
      powerResult(battery, 0, 0, 0),
      inventoryResult(nlohmann::json{{"hostname", "PC-7"}, {"gpus", nlohmann::json::array({""})}},
                      1, 1, 0, w.inventory),
  };
}

TEST(AbsentReadings, NoStageShowsAnInventedZeroOrAnEmptyField) {
  // A zero of the machine's readings, with its unit beside it or inside the value, or a mode
  // of nothing. Counts and the agent's own measurements may well be 0.
  const std::regex zero(R"(^0(\.0+)?$)");
  // The first part matches "0 MB" or "0.0°C", the second "x" and "0x0". Both are anchored, so "10
  // MB" and "1280x900" pass. The degree sign takes several bytes in UTF-8, which works here
  // because it stands outside brackets and has no repeat sign of its own.
  const std::regex zeroWithUnit(R"(^0(\.0+)? ?(MB|Hz|Wh|ms|°C|GB)$|^0?x0?$)");
  // For metrics that keep the unit apart from the value: a bare "0" counts as invented only beside
  // one of these units. With "%" or no unit it passes.
  const std::set<std::string> readingUnits{"°C", "Hz", "MB", "Wh", "ms", "GB"};
  // A part left empty shows as a separator at the start or end, or as two with only space between:
  // "eth0 · " and "eth0 · · Up" match, "eth0 · Up" does not.
  const std::regex strayJoin(R"(^\s*·|·\s*$|·\s+·|\|\s*\||\|\s*$)");
  for (const auto& words : {windowsWords(), linuxWords()}) {
    for (const auto& r : resultsWithNothingRead(words)) {
      EXPECT_FALSE(std::regex_search(r.summary, strayJoin)) << r.summary;
      for (const auto& m : *r.metrics) {
        EXPECT_FALSE(m.value.empty()) << m.label << " in " << r.summary;
        EXPECT_FALSE(std::regex_search(m.value, zeroWithUnit) ||
                     (readingUnits.contains(m.unit) && std::regex_search(m.value, zero)))
            << m.label << " = " << m.value << " " << m.unit << " in " << r.summary;
        EXPECT_FALSE(std::regex_search(m.value, strayJoin)) << m.label << " = " << m.value;
        // A unit kept here would read as "not reported °C", so it has to go together with the
        // value.
        if (m.value == kNotReported) {
          EXPECT_EQ(m.unit, "") << m.label;
        }
      }
    }
  }
}

// Collects the labels of absent metrics over all results and compares the whole list, so a
// missing, additional or moved label fails. Some labels recur because display and power each
// appear twice.
TEST(AbsentReadings, EachAbsentReadingSaysNotReported) {
  std::vector<std::string> notReported;
  for (const auto& r : resultsWithNothingRead(windowsWords()))
    for (const auto& m : *r.metrics)
      if (m.value == kNotReported) notReported.push_back(m.label);
  // The battery machine has a charge of 80, so Charge is absent only on the desktop, while Full
  // charge is expected only of the battery. The host name was given and is therefore not in the
  // inventory's part.
  EXPECT_EQ(notReported, (std::vector<std::string>{
                             "Peak temperature",
                             "Average load",  // cpu
                             "Installed RAM",
                             "Available",   // memory
                             "Free space",  // storage
                             "Adapter",
                             "Driver",
                             "VRAM",
                             "Mode",
                             "Refresh",  // gpu
                             "Download",
                             "Upload",
                             "Latency",  // network
                             "Mode",
                             "Refresh",
                             "Colour depth",  // display
                             "Mode",
                             "Refresh",
                             "Colour depth",  // display, untimed
                             "Charge",
                             "Temperature",
                             "CPU retention",  // power, desktop
                             "Temperature",
                             "CPU retention",
                             "Full charge",  // power, battery
                             "OS",
                             "CPU",
                             "Cores / threads",
                             "Memory",
                             "Motherboard",
                             "BIOS",
                             "Graphics",
                         }));
}

TEST(AbsentReadings, ComposedTextsLeaveMissingPartsOut) {
  struct Case {
    std::string what, got, want;
  };
  PowerInfo battery{.batteryPresent = true, .chargePercent = 80};
  BrowserDisplay untimed{.pixelRatio = 1, .visibility = "visible"};
  // The reason goes with whatever is missing: the health when that is unknown, or SMART when the
  // health is known but the counters are not. An SSD without a reason counts as read, so its wear
  // of 0% is shown, while the HDD shows no wear. Temperatures round to whole degrees (38.2 becomes
  // 38°C). The latency of 0 is set explicitly and so is a reading, unlike the unset one that
  // EachAbsentReadingSaysNotReported expects as absent.
  for (const auto& c : std::vector<Case>{
           {"disk without SMART",
            diskLine(
                {.name = "vda", .media = "Unspecified", .reason = "smartctl is not installed"}),
            "vda · Unspecified · health not reported (smartctl is not installed)"},
           {"disk without counters",
            diskLine({.name = "Samsung SSD 980",
            .media = "SSD",
            .health = "Healthy",
            .reason = "needs administrator"}),
            "Samsung SSD 980 · SSD · Healthy · SMART not reported (needs administrator)"},
           {"disk read in full",
            diskLine(
                {.name = "WD Blue", .media = "SSD", .health = "Healthy", .wear = 3, .tempC = 38.2}),
            "WD Blue · SSD · Healthy · 38°C · wear 3%"},
           {"new SSD without a temperature sensor",
            diskLine({.name = "X", .media = "SSD", .health = "Healthy"}),
            "X · SSD · Healthy · wear 0%"},
           {"spinning disk",
            diskLine({.name = "ST2000", .media = "HDD", .health = "Healthy", .tempC = 35}),
            "ST2000 · HDD · Healthy · 35°C"},
           {"disk with nothing", diskLine({}), "not reported"},
           {"battery without health or sensor", powerResult(battery, 0, 0, 0).summary,
            "Battery 80%"},
           {"desktop without retention", powerResult(PowerInfo{}, 45, 0, 0).summary,
            "Desktop power · 45°C"},
           {"untimed display without mode",
            displayResult(DisplayInfo{}, untimed, windowsWords().display).summary,
            "browser timing not measured"},
           {"display with mode but no refresh",
            displayResult(DisplayInfo{.width = 1024, .height = 768}, untimed,
                          windowsWords().display)
                .summary,
            "1024x768 · browser timing not measured"},
           {"network with latency only",
            networkResult(NetworkFigures{.latency = 0, .dns = "ok"}, "127.0.0.1").summary,
            "0 ms latency"},
       })
    EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(AbsentReadings, PresentReadingsKeepTheirFormats) {
  // A peak of 67.14 keeps one decimal, 67.1, while a load sum of 993 comes out as a whole 99%.
  // Metrics are picked by position, so a row inserted earlier in a stage shifts the indexes used
  // in this test.
  CpuFigures cpu{.workers = 4,
                 .single = 4e8,
                 .all = 1.6e9,
                 .first = 4e8,
                 .last = 4e8,
                 .peakTemp = 67.14,
                 .loadSum = 993};
  auto c = cpuResult(cpu, windowsWords().cpu);
  EXPECT_EQ((*c.metrics)[6], metricUnit("Peak temperature", "67.1", "°C"));
  EXPECT_EQ((*c.metrics)[7], metric("Average load", "99%"));

  // Installed memory is turned from MB into GB, 16384 / 1024 = 16.0, but available memory stays in
  // MB and loses its fraction: 9000.4 becomes 9000.
  MemoryFigures memory{.bufferMB = 256, .installed = 16384, .available = 9000.4};
  auto m = memoryResult(memory, windowsWords().memory);
  EXPECT_EQ((*m.metrics)[5], metricUnit("Installed RAM", "16.0", "GB"));
  EXPECT_EQ((*m.metrics)[6], metricUnit("Available", "9000", "MB"));

  GPUInfo g{.name = "NVIDIA GeForce RTX 3060",
            .driver = "31.0.15.4633",
            .memoryMB = 12288,
            .resolution = "2560x1440",
            .refreshHz = 143.9};
  auto gpu = gpuResult(g, std::nullopt, windowsWords().gpu);
  // Only the first five metrics are compared, and the range needs at least that many. VRAM and
  // refresh carry their unit inside the value, with 143.9 rounded to 144.
  EXPECT_EQ(std::vector<Metric>(gpu.metrics->begin(), gpu.metrics->begin() + 5),
            (std::vector<Metric>{metric("Adapter", "NVIDIA GeForce RTX 3060"),
                                 metric("Driver", "31.0.15.4633"), metric("VRAM", "12288 MB"),
                                 metric("Mode", "2560x1440"), metric("Refresh", "144 Hz")}));

  NetworkFigures n{.download = 94.44,
                   .upload = 18.06,
                   .latency = 12,
                   .dns = "ok",
                   .adapters = {NetAdapter{.name = "Wi-Fi", .state = "Up", .speed = "1 Gbps"}}};
  auto net = networkResult(n, "127.0.0.1");
  EXPECT_EQ((*net.metrics)[2], metricUnit("Latency", "12", "ms"));
  EXPECT_EQ((*net.metrics)[4], metric("Adapter", "Wi-Fi · Up · 1 Gbps"));
  EXPECT_EQ(net.summary, "94.4 Mbps down · 18.1 Mbps up · 12 ms latency");

  PowerInfo battery{.batteryPresent = true,
                    .chargePercent = 0,
                    .designWh = 57,
                    .fullWh = 41.2,
                    .healthPercent = 72.3};
  // The temperature is formatted in two ways: 40.04 is 40.0 in its metric but 40°C in the summary,
  // where the health of 72.3 also becomes 72%.
  auto p = powerResult(battery, 40.04, 0.97, 70);
  EXPECT_EQ((*p.metrics)[2], metricUnit("Charge", "0", "%"));  // a flat battery is a reading
  EXPECT_EQ((*p.metrics)[3], metricUnit("Temperature", "40.0", "°C"));
  EXPECT_EQ((*p.metrics)[6], metricUnit("Full charge", "41.2", "Wh"));
  EXPECT_EQ(p.summary, "Battery 0% · health 72% · 40°C");
}

// Every text of a platform's words, for searching.
std::string allWords(const PlatformWords& w) {
  std::string out;
  for (const auto& [key, text] : w.stageDescriptions) out += text + "\n";
  auto add = [&](std::initializer_list<std::string> texts) {
    for (const auto& t : texts) out += t + "\n";
  };
  auto wording = [&](const Wording& x) { add({x.title, x.detail, x.fix}); };
  add({w.inventory.failedFix, w.cpu.slowdownFix, w.cpu.lowSingleFix, w.memory.verificationFix,
       w.storage.noDisks, w.gpu.assessmentProgress, w.gpu.nativeScoreLabel, w.gpu.assessmentFailed,
       w.gpu.assessmentDone, w.display.notMeasuredDetail, w.security.progress,
       w.security.antivirusLabel, w.security.encryptionLabel, w.stability.machineCheckLabel,
       w.stability.machineCheckSummary, w.stability.crashLabel});
  for (const auto* x :
       {&w.gpu.genericDriver, &w.security.realTimeOff, &w.security.firewallOff,
        &w.security.rebootPending, &w.stability.machineChecks, &w.stability.crashes})
    wording(*x);
  return out;
}

TEST(PlatformWordsInStages, LinuxSpeaksOnlyOfLinux) {
  const std::string linux = allWords(linuxWords());
  for (const char* foreign : {"Windows", "Defender", "BitLocker", "WHEA", "PowerShell", "Direct3D",
                              "bugcheck", "Bugcheck", "Blue-screen", "winsat"})
    EXPECT_EQ(linux.find(foreign), std::string::npos) << foreign;

  SecurityInfo s;
  // Some fields are named after Windows features but carry Linux values here; the expected labels
  // are the platform's own, so defender appears under Antivirus and bitLocker under Disk
  // encryption.
  s.secureBoot = "Off";
  s.tpm = "Present, ready=True";
  s.defender = "not applicable";
  s.firewall = "nftables=False";
  s.bitLocker = "Off";
  s.pendingReboot = true;
  auto r = securityResult(s, linuxWords().security);
  EXPECT_EQ(
      labels(*r.metrics),
      (std::vector<std::string>{"Secure Boot", "TPM", "Antivirus", "Firewall", "Disk encryption",
                                "Pending reboot", "Latest update", "OS build"}));
  EXPECT_EQ((*r.metrics)[2], metric("Antivirus", "not applicable"));
  EXPECT_EQ(r.score, 35 + 10 - 10 - 5);  // the same points as on any platform
  EXPECT_EQ((*r.findings)[1],
            finding("warn", "No firewall filters incoming traffic",
                    "Neither nftables nor iptables holds a rule or a dropping policy for incoming "
                    "packets.",
                    "Enable a firewall with a default-deny input policy (nftables, ufw or "
                    "firewalld)."));

  // In the same way whea and bugChecks come out as machine-check errors and kernel panics. Disk
  // errors are left unset and appear as 0, since a count may truly be 0.
  StabilityInfo week{.available = true, .criticalEvents = 2, .whea = 1, .bugChecks = 1};
  auto st = stabilityResult(week, linuxWords().stability);
  EXPECT_EQ(st.summary, "2 critical event(s), 1 machine-check error(s), 0 disk error(s)");
  EXPECT_EQ(labels(*st.metrics),
            (std::vector<std::string>{"Critical events", "Warnings", "Machine-check errors",
                                      "Disk errors", "Kernel panics"}));
  EXPECT_EQ(titles(*st.findings),
            (std::vector<std::string>{"Hardware errors in the system log", "Kernel panics found"}));
  EXPECT_EQ((*st.findings)[0].detail, "1 machine-check event(s) were recorded.");
  EXPECT_EQ(st.score, 100 - 15 - 16 - 20);

  MemoryFigures bad{.bufferMB = 32, .bandwidth = 5, .latencyNs = 70, .errors = 1};
  EXPECT_EQ((*memoryResult(bad, linuxWords().memory).findings)[0].fix,
            "Run memtest86+ from the boot menu before trusting the machine.");
}

TEST(PlatformWordsInStages, WithoutANativeAssessmentTheGraphicsStageRunsNone) {
  App app(AppConfig{});
  GpuStageOptions o;
  o.words = linuxWords().gpu;
  // Takes the place of a probe of real graphics hardware, so the result does not depend on the
  // machine running the test. Memory and refresh rate are not given, yet both rows stay in the
  // metrics.
  o.adapter = [] {
    return GPUInfo{.name = "Virtio GPU", .driver = "virtio_gpu", .resolution = "1280x800"};
  };
  // No browser takes part, so waiting for its result would be in vain; a limit of 0 keeps the test
  // from being held up.
  o.waitLimit = std::chrono::milliseconds(0);
  auto r = stageGPU(app, std::stop_token{}, o);
  ASSERT_TRUE(r);
  // The complete log is compared, so a further message, such as one about a native assessment,
  // would fail the test.
  EXPECT_EQ(logMessages(app),
            (std::vector<std::string>{"Adapter: Virtio GPU virtio_gpu",
                                      "Running the full-screen GPU shader load in this browser"}));
  EXPECT_EQ(labels(*r->metrics),
            (std::vector<std::string>{"Adapter", "Driver", "VRAM", "Mode", "Refresh"}));

  // The first finding comes from the absent browser result, the second from the framebuffer
  // driver.
  GPUInfo framebuffer{.name = "simple-framebuffer", .driver = "simpledrm"};
  EXPECT_EQ(titles(*gpuResult(framebuffer, std::nullopt, linuxWords().gpu).findings),
            (std::vector<std::string>{"Browser graphics test did not report",
                                      "Generic display driver in use"}));
}

}  // namespace
}  // namespace tarvo
