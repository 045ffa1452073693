// The collectors of the measured stages, answered by the PowerShell stand-in.
#include <gtest/gtest.h>

#include "platform/memory_info.h"
#include "probes/windows/collectors.h"
#include "probes/windows/disk_free.h"
#include "probes/windows/scripts.h"
#include "testing/test_support.h"

namespace tarvo {
namespace {

// Each case replaces the same fixture and compares the whole snapshot, so a value left over from
// the previous case would show. A null counts as 0 and leaves its neighbours alone, but a value of
// the wrong kind discards the record: with "busy" as the load, the good 2904 and 40.1 also come
// back as 0.
TEST(CollectSensors, DecodesTheSnapshotAndZeroesEveryFailure) {
  FakePowerShell ps;
  struct Case {
    std::string body;
    // The exit code alone does not decide: with exit 1 a complete record still counts, while empty
    // output gives zeros.
    int exit;
    double load, mhz, temp;
  };
  for (const auto& c : {
           Case{R"({"load":37.5,"mhz":2904,"tempC":40.1})", 0, 37.5, 2904, 40.1},
           Case{"  {\"load\":12,\"mhz\":null,\"tempC\":0.0}\r\n", 0, 12, 0, 0},
           Case{R"({"load":37.5,"mhz":2904,"tempC":40.1})", 1, 37.5, 2904, 40.1},  // printed JSON
           Case{R"({"load":"busy","mhz":2904,"tempC":40.1})", 0, 0, 0, 0},  // wrong kind: an error
           Case{"WARNING: no access\n{\"load\":5}", 0, 0, 0, 0},
           Case{"", 1, 0, 0, 0},
       }) {
    ps.addFixture("sensors.txt", standInFixture("MSAcpi_ThermalZoneTemperature", c.body, c.exit));
    SensorSnapshot s = collectSensors();
    EXPECT_EQ(s.load, c.load) << c.body;
    EXPECT_EQ(s.mhz, c.mhz) << c.body;
    EXPECT_EQ(s.tempC, c.temp) << c.body;
  }
}

TEST(CollectSensors, ScriptConvertsTenthsOfAKelvin) {
  const std::string script(scripts::kSensors);
  EXPECT_NE(script.find("[math]::Round(($temp.CurrentTemperature/10)-273.15,1)"),
            std::string::npos);
  EXPECT_NE(script.find("ConvertTo-Json -Compress"), std::string::npos);
}

// The same list must come out of a bare object, an array and output with a byte-order mark.
TEST(CollectDiskHealth, OneDiskManyDisksAndNone) {
  FakePowerShell ps;
  const std::string one =
      R"({"name":"Samsung SSD 980","media":"SSD","bus":"NVMe","health":"Healthy","wear":3,)"
      R"("tempC":41,"readErrors":0,"writeErrors":0,"powerOnHours":1234,"sizeGb":931.5})";
  ps.addFixture("disks.txt", standInFixture("Get-StorageReliabilityCounter", one));
  auto disks = collectDiskHealth();
  // The size is asserted before indexing, because reading past the end of the vector would be
  // undefined.
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].name, "Samsung SSD 980");
  EXPECT_EQ(disks[0].bus, "NVMe");
  EXPECT_EQ(disks[0].wear, 3);
  EXPECT_EQ(disks[0].powerOnHours, 1234);
  EXPECT_EQ(disks[0].sizeGb, 931.5);

  // A disk whose counter reports nulls keeps zeros; the list keeps the query's order.
  ps.addFixture("disks.txt",
                standInFixture("Get-StorageReliabilityCounter",
                               "[" + one +
                                   R"(,{"name":"USB Stick","media":"Unspecified","bus":"USB",)"
                                   R"("health":"Warning","wear":null,"tempC":null,"readErrors":0,)"
                                   R"("writeErrors":0,"powerOnHours":0,"sizeGb":28.9}])"));
  disks = collectDiskHealth();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[1].name, "USB Stick");
  EXPECT_EQ(disks[1].wear, 0);
  EXPECT_EQ(disks[1].health, "Warning");
  // Its counters were not read: without administrator rights, as the stand-in answers.
  EXPECT_EQ(disks[0].reason, "");
  // The reason is set only when all five counters are 0. The first disk has wear 3 and 41 degrees
  // and is skipped; the stick's nulls decode to 0 like its other counters, so the rights are asked
  // for.
  EXPECT_EQ(disks[1].reason, "needs administrator");

  // One disk as Windows PowerShell 5.1 prints it from a console set to UTF-8 with a signature:
  // a byte-order mark, a bare object, "&" escaped, whole numbers without a fraction.
  ps.addFixture("disks.txt",
                standInFixture("Get-StorageReliabilityCounter",
                               "\xEF\xBB\xBF"
                               R"({"name":"WD_BLACK SN770 \u0026 Co","media":"SSD",)"
                               R"("bus":"NVMe","health":"Healthy","wear":1,"tempC":36,)"
                               R"("readErrors":0,"writeErrors":0,"powerOnHours":412,)"
                               R"("sizeGb":931.5})"
                               "\r\n"));
  disks = collectDiskHealth();
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].name, "WD_BLACK SN770 & Co");
  EXPECT_EQ(disks[0].powerOnHours, 412);

  // No output and unreadable output both give an empty list, so a caller cannot tell a machine
  // without disks from a failed query.
  ps.addFixture("disks.txt", standInFixture("Get-StorageReliabilityCounter", ""));
  EXPECT_TRUE(collectDiskHealth().empty());
  ps.addFixture("disks.txt", standInFixture("Get-StorageReliabilityCounter", "not json"));
  EXPECT_TRUE(collectDiskHealth().empty());
}

TEST(DiskFreeMB, QuotesThePathAndReadsTheDrive) {
  // PowerShell also ends a single-quoted literal at the typographic quotes U+2018..U+201B.
  struct Case {
    std::string path, literal;
  };
  // A typographic quote is three bytes, E2 80 and then 98 to 9B, and is doubled as a unit. The
  // double quotes and the ellipsis in the last case share the first two bytes but end in 9C, 9D
  // and A6, so they are copied once. In the third case the final ASCII quote is doubled and the
  // closing one follows, which makes three.
  for (const auto& c : {
           Case{"C:\\Users\\O'Brien\\Temp", "'C:\\Users\\O''Brien\\Temp'"},
           Case{"C:\\Users\\D\u2019Angelo", "'C:\\Users\\D\u2019\u2019Angelo'"},
           Case{"D:\\\u2018x\u201ay\u201b'", "'D:\\\u2018\u2018x\u201a\u201ay\u201b\u201b'''"},
           Case{"E:\\\u201cdouble\u201d \u2026", "'E:\\\u201cdouble\u201d \u2026'"},
       }) {
    std::string script = diskFreeScript(c.path);
    // The newline belongs to the check: it ends the assignment before the query begins.
    EXPECT_TRUE(script.starts_with("$p=" + c.literal + "\n")) << script;
    EXPECT_NE(script.find("Get-PSDrive -Name"), std::string::npos);
  }

  FakePowerShell ps;
  // The fixture matches the doubled quote, so this answer arrives only if the path was escaped on
  // its way into the script.
  ps.addFixture("free.txt", standInFixture("O''Brien", R"({"freeMb":51234})"));
  EXPECT_EQ(diskFreeMB("C:\\Users\\O'Brien"), 51234);
  // Text where a number belongs leaves the field at its initial 0.
  ps.addFixture("free.txt", standInFixture("O''Brien", R"({"freeMb":"lots"})"));
  EXPECT_EQ(diskFreeMB("C:\\Users\\O'Brien"), 0);
  EXPECT_EQ(diskFreeMB("D:\\no fixture answers"), 0);

  // Where the query cannot answer, the file system's own figure bounds the test file.
  TempFolder folder;
  // The remaining fixture wants O''Brien, which the folder's path lacks, so the query yields 0 and
  // the file system is asked. This has to run before the next fixture, which matches every free
  // space script.
  EXPECT_GT(volumeFreeMB(folder.path()), 0);
  ps.addFixture("free-any.txt", standInFixture("Get-PSDrive", R"({"freeMb":777})"));
  // A positive answer from the query wins over the file system's figure.
  EXPECT_EQ(volumeFreeMB(folder.path()), 777);
}

TEST(MemorySize, QueryFirstThenTheSystemsOwnFigure) {
  FakePowerShell ps;
  ps.addFixture("available.txt",
                standInFixture("FreePhysicalMemory/1KB", R"({"availableMb":6123})"));
  ps.addFixture("total.txt", standInFixture("TotalPhysicalMemory/1MB", R"({"ramGb":16384})"));
  EXPECT_EQ(availableRAMMB(), 6123);
  // The key says ramGb, but its value is already in megabytes and is passed on unconverted.
  EXPECT_EQ(totalRAMMB(), 16384);

  // Unanswered queries fall back to what the operating system reports.
  ps.addFixture("available.txt", standInFixture("FreePhysicalMemory/1KB", "", 1));
  // Two kinds of missing answer are covered: a failed query above, and here a valid object without
  // the wanted key.
  ps.addFixture("total.txt", standInFixture("TotalPhysicalMemory/1MB", "{}"));
  auto own = availableMemoryMB();
  auto total = totalMemoryMB();
  // Both optionals must hold a value before the total is dereferenced below.
  ASSERT_TRUE(own && total);
  // Available memory changes between two readings, so only its sign is checked; the installed
  // total is stable and must match exactly.
  EXPECT_GT(availableRAMMB(), 0);
  EXPECT_EQ(totalRAMMB(), *total);
}

// The expected values repeat those in the shared fixtures, so a change there has to be made here
// too.
TEST(SharedFixtures, AnswerEveryCollector) {
  FakePowerShell ps(/*shared=*/true);
  EXPECT_EQ(collectSensors().tempC, 67.1);
  auto disks = collectDiskHealth();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[1].bus, "USB");
  EXPECT_EQ(diskFreeMB("C:\\Users\\me\\AppData\\Local\\Temp"), 187342);
  EXPECT_EQ(availableRAMMB(), 9876);
  EXPECT_EQ(totalRAMMB(), 16303);
  EXPECT_EQ(collectSystem()["cpu"], "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz");
  EXPECT_EQ(collectDisplayInfo().monitors, std::vector<std::string>{"LEN LP140WU1"});
  EXPECT_EQ(collectAudioInfo().size(), 3u);
  EXPECT_EQ(collectNetAdapters().size(), 2u);
  // The health is optional, and an absent one compares unequal to 72.3, so this also proves that
  // it was read.
  EXPECT_EQ(collectPowerInfo().healthPercent, 72.3);
  EXPECT_EQ(collectSecurityInfo().secureBoot, "On");
  EXPECT_EQ(collectStabilityInfo().whea, 1);
}

}  // namespace
}  // namespace tarvo
