// The week's events on Linux: the journal read as a stream, the kernel's ring buffer where
// there is no journal, and the kernel's error counters, through the stability stage and, for
// the disks' SMART readings, the storage stage.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "probes/linux/collectors.h"
#include "probes/linux/kernel_log.h"
#include "probes/linux/tool_stand_ins_test.h"
#include "probes/platform_words.h"
#include "stages/stability.h"
#include "stages/storage.h"
#include "testing/test_support.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// A tree with a journal file, whose journalctl stand-in prints `output`, and more `files`.
void journalTree(const TempFolder& root, const std::string& output, Files files = {}) {
  files["var/log/journal/0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e/system.journal"] = "LPKSHHRH";
  files["tools/journalctl/output"] = output;
  writeFiles(root.path(), files);
}

std::vector<std::string> counterLines(const StabilityInfo& s) {
  std::vector<std::string> out;
  for (const auto& c : s.counters) out.push_back(c.title + ": " + c.detail);
  return out;
}

TEST(CollectStabilityInfoLinux, CountsAMillionEntriesAsTheyStream) {
  // Four entries printed 250,000 times each, some 200 MB in all: the old way of keeping the
  // whole output would need several times that. Only counts stay in memory.
  const std::string padding(300, '.');
  const std::string block =
      R"({"PRIORITY":"3","SYSLOG_IDENTIFIER":"kernel","MESSAGE":"blk_update_request: I/O error, dev sda, sector 8","_TRANSPORT":"kernel"})"
      "\n"
      R"({"PRIORITY":"2","SYSLOG_IDENTIFIER":"backupd","MESSAGE":"quota exhausted )" +
      padding + R"(","_TRANSPORT":"journal"})" +
      "\n"
      R"j({"PRIORITY":"3","SYSLOG_IDENTIFIER":"kernel","MESSAGE":"Out of memory: Killed process 9 (x)","_TRANSPORT":"kernel"})j"
      "\n"
      R"({"PRIORITY":"3","_COMM":"cron","MESSAGE":"job failed","_TRANSPORT":"syslog"})";
  TempFolder root;
  journalTree(root, block, {{"tools/journalctl/repeat", "1000000\n"}});
  ToolsFor tools(root.path());

  auto s = collectStabilityInfoLinux(root.path());
  EXPECT_TRUE(s.available);
  EXPECT_FALSE(s.partial);
  EXPECT_EQ(s.criticalEvents, 250'000);
  EXPECT_EQ(s.warnings, 750'000);
  EXPECT_EQ(s.diskErrors, 250'000);
  EXPECT_EQ(s.whea, 0);
  EXPECT_EQ(s.bugChecks, 0);
  EXPECT_EQ(s.topIssues,
            (std::vector<std::string>{"kernel: 500000", "backupd: 250000", "cron: 250000"}));
  EXPECT_EQ(counterLines(s),
            (std::vector<std::string>{
                "Processes were killed for lack of memory: 250000 process(es) were ended by the "
                "kernel's out-of-memory killer in the last seven days."}));
}

TEST(CollectStabilityInfoLinux, LinesTooLongOrBrokenStillCount) {
  // Over 64 KiB: counted at the level and source its first bytes name, its message unread.
  const std::string huge = R"({"PRIORITY":"2","SYSLOG_IDENTIFIER":"bigapp","MESSAGE":")" +
                           std::string(70'000, 'x') + " Oops\"}";
  const std::string output =
      huge + "\n" +
      R"({"PRIORITY":"3","SYSLOG_IDENTIFIER":"half","MESSAGE":"cut)"
      "\n" +
      R"({"PRIORITY":"0","SYSLOG_IDENTIFIER":"kernel","MESSAGE":"Kernel panic - not syncing","_TRANSPORT":"kernel"})"
      "\n" +
      R"({"PRIORITY":"6","SYSLOG_IDENTIFIER":"kernel","MESSAGE":"not serious","_TRANSPORT":"kernel"})";
  TempFolder root;
  journalTree(root, output);
  ToolsFor tools(root.path());

  auto s = collectStabilityInfoLinux(root.path());
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.criticalEvents, 2);
  EXPECT_EQ(s.warnings, 1);
  EXPECT_EQ(s.bugChecks, 1);
  EXPECT_EQ(s.topIssues, (std::vector<std::string>{"bigapp: 1", "half: 1", "kernel: 1"}));
}

TEST(CollectStabilityInfoLinux, AJournalTooSlowGivesPartialCounts) {
  const std::string output =
      R"({"PRIORITY":"2","SYSLOG_IDENTIFIER":"kernel","MESSAGE":"mce: [Hardware Error]: CPU 2: Machine Check Exception","_TRANSPORT":"kernel"})"
      "\n"
      R"({"PRIORITY":"3","SYSLOG_IDENTIFIER":"systemd","MESSAGE":"Failed to start x.service","_TRANSPORT":"journal"})"
      "\n";
  TempFolder root;
  journalTree(root, output, {{"tools/journalctl/hang", "30\n"}});
  ToolsFor tools(root.path());

  auto s = collectStabilityInfoLinux(root.path(), 1s);
  EXPECT_TRUE(s.available);
  EXPECT_TRUE(s.partial);
  EXPECT_EQ(s.criticalEvents, 1);
  EXPECT_EQ(s.warnings, 1);
  EXPECT_EQ(s.whea, 1);

  auto r = stabilityResult(s, linuxWords().stability);
  EXPECT_EQ(r.status, "done");
  EXPECT_EQ(r.score, 77);  // 100 − 15 − 8: what was read still counts
  EXPECT_EQ(r.summary, "at least 1 critical event(s), 1 machine-check error(s), 0 disk error(s)");
  ASSERT_FALSE(r.findings->empty());
  const Finding& last = r.findings->back();
  EXPECT_EQ(last.severity, "info");
  EXPECT_EQ(last.title, "The event count is incomplete");
  EXPECT_NE(last.detail.find("within 45 s"), std::string::npos) << last.detail;
}

TEST(TallyKmsgLine, RecordsOfTheKernelAndOfPrograms) {
  struct Case {
    const char* line;
    int64_t critical, errors;
    std::vector<std::string> top;
  };
  const Case cases[] = {
      {"3,10,500,-;nvme nvme0: I/O 12 QID 4 timeout, aborting", 0, 1, {"kernel: 1"}},
      {"2,11,501,c;Oops: 0000 [#1] SMP", 1, 0, {"kernel: 1"}},
      // The user facility (1 << 3) and the daemon facility (3 << 3): programs, by their names.
      {"11,12,502,-;sshd[812]: error: kex_exchange_identification", 0, 1, {"sshd: 1"}},
      {"27,13,503,-;a program without a name tag", 0, 1, {"unknown: 1"}},
      {"6,14,504,-;not serious", 0, 0, {}},
      {" SUBSYSTEM=block", 0, 0, {}},
      {"3;no sequence", 0, 0, {}},
      {"x3,1,2,-;no priority", 0, 0, {}},
      {"3,1,2,-", 0, 0, {}},
  };
  for (const auto& c : cases) {
    EventTally tally;
    tallyKmsgLine(c.line, tally);
    StabilityInfo s;
    tally.fill(s);
    EXPECT_EQ(s.criticalEvents, c.critical) << c.line;
    EXPECT_EQ(s.warnings, c.errors) << c.line;
    EXPECT_EQ(s.topIssues, c.top) << c.line;
  }
}

TEST(CollectStabilityInfoLinux, KernelLogThroughDmesgWhereKmsgCannotBeOpened) {
  // No journal and no /dev/kmsg (a container): dmesg reads the ring through syslog(2).
  const std::string dmesg = R"({
   "dmesg": [
      {
         "pri": 6,
         "time":     0.000000,
         "msg": "Linux version 6.1.0-25-amd64"
      },{
         "pri": 3,
         "time":  8112.402311,
         "msg": "EXT4-fs error (device sda1): ext4_lookup:1855: inode #2: comm ls: \"deleted inode\""
      },{
         "pri": 0,
         "time":  9000.000001,
         "msg": "Kernel panic - not syncing: Fatal exception"
      },{
         "pri": 30,
         "time":  9001.000001,
         "msg": "systemd[1]: Started Journal Service."
      },{
         "pri": 27,
         "time":  9002.000001,
         "msg": "systemd[1]: Failed to mount /boot."
      }
   ]
}
)";
  TempFolder root;
  writeFiles(root.path(), {{"tools/dmesg/output", dmesg}});
  ToolsFor tools(root.path());

  auto s = collectStabilityInfoLinux(root.path());
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.source, "kernel log since boot");
  EXPECT_EQ(s.criticalEvents, 1);
  EXPECT_EQ(s.warnings, 2);
  EXPECT_EQ(s.diskErrors, 1);
  EXPECT_EQ(s.bugChecks, 1);
  EXPECT_EQ(s.topIssues, (std::vector<std::string>{"kernel: 2", "systemd: 1"}));
  EXPECT_EQ(stabilityResult(s, linuxWords().stability).summary,
            "1 critical event(s), 0 machine-check error(s), 1 disk error(s) · kernel log since "
            "boot");
}

TEST(CollectStabilityInfoLinux, ServerCountersThroughTheStage) {
  // The server's week: an EDAC report and a machine check in the kernel, an AER report, two
  // out-of-memory kills and the failure they caused. Its counters since boot: corrected
  // memory errors on both controllers, one uncorrected; one fatal and two non-fatal PCIe
  // errors on one device; a kernel tainted by a proprietary and an out-of-tree module and by
  // a machine check.
  ToolsFor tools(linuxFixture("server"));
  auto s = collectStabilityInfoLinux(linuxFixture("server"));
  EXPECT_EQ(counterLines(s),
            (std::vector<std::string>{
                "Corrected memory errors: 4 corrected memory error(s) were counted by the memory "
                "controllers since boot (mc0: 3, mc1: 1).",
                "Uncorrected memory errors: 1 uncorrected memory error(s) were counted by the "
                "memory controllers since boot (mc1: 1).",
                "Fatal PCIe errors: 1 fatal PCIe error(s) were counted since boot (0000:3b:00.0: "
                "1).",
                "PCIe errors: 2 non-fatal PCIe error(s) were counted since boot (0000:3b:00.0: 2).",
                "The kernel is tainted: Taint flags since boot: proprietary module, machine "
                "check, out-of-tree module.",
                "Processes were killed for lack of memory: 2 process(es) were ended by the "
                "kernel's out-of-memory killer in the last seven days.",
            }));

  auto r = stabilityResult(s, linuxWords().stability);
  EXPECT_EQ(r.status, "done");
  // Two machine checks in the log and the machine-check taint weigh 15 each; the critical
  // event 8; the uncorrected memory error and the fatal PCIe error 20 each, as crashes do.
  EXPECT_EQ(r.score, 100 - 3 * 15 - 8 - 2 * 20);
  EXPECT_EQ(r.summary, "1 critical event(s), 2 machine-check error(s), 0 disk error(s)");
  std::vector<std::string> got;
  for (const auto& f : *r.findings) got.push_back(f.severity + " " + f.title);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "critical Hardware errors in the system log",
                     "warn Corrected memory errors",
                     "critical Uncorrected memory errors",
                     "critical Fatal PCIe errors",
                     "warn PCIe errors",
                     "warn The kernel is tainted",
                     "warn Processes were killed for lack of memory",
                 }));
}

TEST(CollectStabilityInfoLinux, NeitherJournalNorKernelLog) {
  TempFolder root;
  ToolsFor tools(root.path());
  auto s = collectStabilityInfoLinux(root.path());
  EXPECT_FALSE(s.available);
  EXPECT_EQ(s.topIssues,
            (std::vector<std::string>{
                "Event log unavailable: system journal: none on this machine; kernel log: "
                "/dev/kmsg: No such file or directory; dmesg: exit status 1: read kernel buffer "
                "failed: Operation not permitted"}));
  EXPECT_EQ(stabilityResult(s, linuxWords().stability).status, "skipped");
}

TEST(CollectDiskHealthLinux, ServerDisksThroughTheStorageStage) {
  ToolsFor tools(linuxFixture("server"));
  StorageFigures figures;
  figures.disks = collectDiskHealthLinux(linuxFixture("server"));
  auto r = storageResult(figures, linuxWords().storage);
  std::vector<std::string> lines;
  for (const auto& m : *r.metrics)
    if (m.label == "Disk") lines.push_back(m.value);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "INTEL SSDPE2KX020T8 · SSD · Unhealthy (available spare below its "
                       "threshold, available spare 4% under its threshold of 10%, rated "
                       "endurance used up (104%)) · 36°C · wear 104%",
                       "WDC WD40EFRX-68N · HDD · Warning (16 reallocated sectors, 8 pending "
                       "sectors, 1 offline-uncorrectable sector) · 35°C",
                   }));
  // A warning alone raises no finding; the failing drive does, and so does its wear.
  std::vector<std::string> got;
  for (const auto& f : *r.findings) got.push_back(f.title + ": " + f.detail);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Disk reports a failing health status: INTEL SSDPE2KX020T8 reports Unhealthy.",
                     "SSD wear is high: INTEL SSDPE2KX020T8 is 104% worn.",
                 }));
}

}  // namespace
}  // namespace tarvo
