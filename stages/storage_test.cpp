/*
 * Checks the storage stage from its arithmetic up to a complete run. The first tests call the
 * size, progress and result functions with fixed figures, so scores, titles and texts can be
 * compared exactly. The later ones run the stage on a real 32 MB file in a private folder, with
 * option hooks supplying free space and disk health and another hook watching or corrupting each
 * chunk read back. Measured rates differ between machines, so those runs only require them to be
 * positive. Runs given a folder also check that no file stays behind.
 */
#include "stages/storage.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/scratch_file.h"
#include "platform/system_info.h"
#include "stages/stage_testing.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

TEST(StorageFileMB, LimitsToFreeSpaceAndClamps) {
  struct Case {
    int64_t requested;
    double free;
    int64_t want;
  };
  for (auto c : {
           Case{256, 1000, 256},  // 256 > 350 is false
           Case{256, 500, 125},   // 256 > 175: a quarter of 500
           Case{256, 100, 32},    // 25, raised to the floor
           Case{2048, 1e7, 1024},
           Case{256, 0, 256},  // unknown free space: no limit
           Case{4096, 0, 1024},
           Case{0, 0, 32},
       }) {
    EXPECT_EQ(storageFileMB(c.requested, c.free), c.want)
        << c.requested << " MB with " << c.free << " MB free";
  }
}

// Offsets advance by 1 MiB, and only 16 of the 256 may give a report. Percentages are cut, not
// rounded: the mark at 16 MiB is 3 + 16 / 256 × 28 = 4.75 and reports 4, the last one at 240 MiB
// is 3 + 26.25 and reports 29.
TEST(SequentialProgress, EverySixteenMegabytesOfA256MegabyteFile) {
  std::vector<int64_t> writes, reads;
  std::vector<std::string> writeTexts;
  for (uint64_t o = 0; o < 256 * 1048576ull; o += 1048576) {
    if (auto p = sequentialProgress("Sequential write", 3, o, 256)) {
      writes.push_back(p->percent);
      writeTexts.push_back(p->text);
    }
    if (auto p = sequentialProgress("Sequential read", 35, o, 256)) reads.push_back(p->percent);
  }
  EXPECT_EQ(writes,
            (std::vector<int64_t>{3, 4, 6, 8, 10, 11, 13, 15, 17, 18, 20, 22, 24, 25, 27, 29}));
  EXPECT_EQ(reads,
            (std::vector<int64_t>{35, 36, 38, 40, 42, 43, 45, 47, 49, 50, 52, 54, 56, 57, 59, 61}));
  ASSERT_EQ(writeTexts.size(), 16u);
  EXPECT_EQ(writeTexts[0], "Sequential write · 0/256 MB");
  EXPECT_EQ(writeTexts[1], "Sequential write · 16/256 MB");
  EXPECT_EQ(writeTexts[15], "Sequential write · 240/256 MB");
}

// The last four arguments are wear in percent, temperature in °C, read errors and write errors.
// All are doubles, so the compiler does not notice two of them swapped.
DiskHealth disk(std::string name, std::string health, double wear, double temp, double readErrors,
                double writeErrors) {
  DiskHealth d;
  d.name = std::move(name);
  d.media = "SSD";
  d.health = std::move(health);
  d.wear = wear;
  d.tempC = temp;
  d.readErrors = readErrors;
  d.writeErrors = writeErrors;
  return d;
}

StorageFigures rates(double write, double read, double rr, double rw) {
  StorageFigures f;
  f.fileMB = 256;
  // The fraction makes the free space metric show its rounding, to 51234.
  f.freeMB = 51234.4;
  f.writeMBps = write;
  f.readMBps = read;
  f.randomReadIOPS = rr;
  f.randomWriteIOPS = rw;
  return f;
}

// Each rate earns points in proportion up to a full mark: 400 MB/s written and 500 MB/s read bring
// 30 points each, 10,000 random reads and 5,000 random writes per second bring 20 each. Rates
// beyond the mark add nothing, so ten times the sequential marks still scores 100.
TEST(StorageResult, ScoreIgnoresDiskHealth) {
  struct Case {
    double write, read, rr, rw;
    int64_t want;
  };
  for (auto c : {
           Case{400, 500, 10'000, 5'000, 100},
           Case{200, 250, 5'000, 2'500, 50},                        // 15 + 15 + 10 + 10
           Case{4000, 5000, 1e6, 1e6, 100}, Case{133, 0, 0, 0, 9},  // 33 % of 30, truncated
       }) {
    auto f = rates(c.write, c.read, c.rr, c.rw);
    // This disk is bad enough for all four kinds of finding, yet the first row must still reach
    // 100.
    f.disks = {disk("Disk 0", "Unhealthy", 99, 70, 1, 1)};
    EXPECT_EQ(storageResult(f, windowsWords().storage).score, c.want) << c.write << " " << c.read;
  }
}

// The rows pin the limits: 79.9 % wear and 59.9 °C raise nothing, 80 % and 60 °C do, and write
// errors alone are enough for the I/O finding. A health of "Warning" is not a failing one, and
// "FAILING" shows that capitals are accepted. In the last row all findings of disk A come before
// those of disk B.
TEST(StorageResult, DiskFindingsInDiskOrder) {
  using Titles = std::vector<std::string>;
  const std::string failing = "Disk reports a failing health status";
  const std::string worn = "SSD wear is high";
  const std::string hot = "Disk temperature is high";
  const std::string io = "Disk reports I/O errors";
  struct Case {
    std::vector<DiskHealth> disks;
    Titles want;
  };
  for (const auto& c : {
           Case{{disk("A", "Unhealthy", 0, 0, 0, 0)}, {failing}},
           Case{{disk("A", "FAILING", 0, 0, 0, 0)}, {failing}},
           Case{{disk("A", "Warning", 79.9, 59.9, 0, 0)}, {}},
           Case{{disk("A", "Healthy", 80, 60, 0, 0)}, {worn, hot}},
           Case{{disk("A", "Healthy", 0, 0, 0, 2)}, {io}},
           Case{{disk("A", "Healthy", 85, 0, 0, 0), disk("B", "Unhealthy", 90, 0, 3, 0)},
                {worn, failing, worn, io}},
       }) {
    auto f = rates(1, 1, 1, 1);
    f.disks = c.disks;
    auto r = storageResult(f, windowsWords().storage);
    EXPECT_EQ(titles(*r.findings), c.want) << c.disks[0].health << " " << c.disks[0].wear;
  }
  // One disk with every problem fixes the order within a disk: health, wear, temperature, I/O
  // errors. The details round too, 85.4 becoming 85%.
  auto f = rates(1, 1, 1, 1);
  f.disks = {disk("Samsung 980", "Unhealthy", 85.4, 61, 3, 0)};
  auto r = storageResult(f, windowsWords().storage);
  EXPECT_EQ((*r.findings)[0].detail, "Samsung 980 reports Unhealthy.");
  EXPECT_EQ((*r.findings)[0].severity, "critical");
  EXPECT_EQ((*r.findings)[1].detail, "Samsung 980 is 85% worn.");
  EXPECT_EQ((*r.findings)[2].detail, "Samsung 980 reported 61°C.");
  EXPECT_EQ((*r.findings)[3].detail, "Samsung 980 has 3 read and 0 write errors.");
}

// Rates are rounded to whole numbers, 2345.6 to 2346 and 1234.4 to 1234, in the metrics and the
// summary alike. With no disk listed, the seventh metric carries the reason taken from the
// platform's words.
TEST(StorageResult, MetricsAndSummary) {
  auto f = rates(1234.4, 2345.6, 10123, 4567.8);
  auto r = storageResult(f, windowsWords().storage);
  EXPECT_EQ(r.status, "done");
  EXPECT_EQ(*r.metrics,
            (std::vector<Metric>{
                metricUnit("Sequential write", "1234", "MB/s"),
                metricUnit("Sequential read", "2346", "MB/s"),
                metricUnit("Random 4K read", "10123", "IOPS"),
                metricUnit("Random 4K write", "4568", "IOPS"),
                metric("Test file", "256 MB"),
                metricUnit("Free space", "51234", "MB"),
                metric("SMART", "Not available (run as administrator / install smartmontools)"),
            }));
  EXPECT_EQ(r.summary, "1234 MB/s write · 2346 MB/s read · 10123/4568 random IOPS");

  // Two disks replace the single SMART entry with one entry each, so the six fixed metrics grow to
  // eight in all.
  f.disks = {disk("WD Blue", "Healthy", 3, 38.2, 0, 0), disk("USB", "Healthy", 0, 0, 0, 0)};
  r = storageResult(f, windowsWords().storage);
  ASSERT_EQ(r.metrics->size(), 8u);
  EXPECT_EQ((*r.metrics)[6], metric("Disk", "WD Blue · SSD · Healthy · 38°C · wear 3%"));
  EXPECT_EQ((*r.metrics)[7].label, "Disk");
}

// Runs the real stage on a 32 MB file in a folder of its own, with the random phases shortened.
class StageStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part keeps runs apart; a folder shared with another run would upset the checks
    // that it is empty.
    dir_ = tempDir() / ("tarvo-storage-test-" + randomNamePart());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error code overload reports a failed removal through `ec` instead of throwing out of the
    // teardown.
    fs::remove_all(dir_, ec);
  }
  StorageStageOptions options() {
    StorageStageOptions o;
    o.dir = dir_;
    // Zero means unknown free space, so the requested size is not reduced on a nearly full machine
    // and stays 32 MB.
    o.freeSpace = [](const fs::path&) { return 0.0; };
    o.diskHealth = [] {
      // Healthy, with low wear and temperature and no errors, so this disk raises no finding.
      return std::vector<DiskHealth>{disk("Test disk", "Healthy", 1, 30, 0, 0)};
    };
    o.randomReads = 200;
    o.randomWrites = 50;
    return o;
  }
  bool folderEmpty() const { return fs::is_empty(dir_); }

  fs::path dir_;
};

// Tests pass 32, the lowest size storageFileMB returns, which keeps the real file as small as the
// stage allows.
AppConfig diskConfig(int64_t mb) {
  AppConfig config;
  config.diskMB = mb;
  return config;
}

TEST_F(StageStorageTest, MeasuresVerifiesAndRemovesTheFile) {
  App app(diskConfig(32));
  StorageStageOptions o = options();
  std::vector<uint64_t> offsets;
  // Called once for each 1 MiB chunk, so a 32 MB file gives 32 offsets, the last being 31 MiB.
  o.afterRead = [&](uint64_t offset, std::span<std::byte> chunk) {
    offsets.push_back(offset);
    EXPECT_EQ(chunk.size(), 1048576u);
  };
  auto r = stageStorage(app, std::stop_token{}, o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(folderEmpty());
  EXPECT_EQ(offsets.size(), 32u);
  EXPECT_EQ(offsets.back(), 31u * 1048576);

  EXPECT_GT(r->score, 0);
  EXPECT_EQ((*r->metrics)[4].value, "32 MB");
  EXPECT_EQ((*r->metrics)[6], metric("Disk", "Test disk · SSD · Healthy · 30°C · wear 1%"));
  EXPECT_TRUE(r->findings->empty());
  EXPECT_EQ(r->metrics->size(), 7u);

  auto samples = app.samplesSnapshot();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].label, "storage");
  EXPECT_GT(samples[0].disk, 0);
  EXPECT_GT(samples[1].disk, 0);

  // Progress texts land in the log beside the stage's own messages, so this list also fixes the
  // order of the phases. A 32 MB file has only the marks at 0 and 16 MiB.
  EXPECT_EQ(logMessages(app),
            (std::vector<std::string>{
                "Writing 32 MB sequential test file", "Sequential write · 0/32 MB",
                "Sequential write · 16/32 MB", "Reading the file back and verifying every chunk",
                "Sequential read · 0/32 MB", "Sequential read · 16/32 MB", "Random 4K reads",
                "Random 4K writes", "Reading SMART and reliability counters"}));
}

TEST_F(StageStorageTest, ReadBackMismatchNamesTheChunkAndRemovesTheFile) {
  // A flipped byte early in a chunk and the very last byte of one: a compare that stops short
  // of the chunk's end misses the second.
  struct Case {
    uint64_t chunkOffset;
    size_t byte;
    std::string message;
  };
  for (const auto& c :
       {Case{5 * 1048576, 4321, "storage read-back mismatch at offset 5242880"},
        Case{7 * 1048576, 1048575, "storage read-back mismatch at offset 7340032"}}) {
    App app(diskConfig(32));
    StorageStageOptions o = options();
    uint64_t lastOffset = 0;
    o.afterRead = [&](uint64_t offset, std::span<std::byte> chunk) {
      lastOffset = offset;
      // The span is the memory compared next, so the flip looks like a bad read while the file
      // itself stays intact. XOR with a nonzero mask changes the byte whatever its value was.
      if (offset == c.chunkOffset) chunk[c.byte] ^= std::byte{0x40};
    };
    bool queried = false;
    // Disk health is read after verification, so a mismatch must end the stage before this is
    // called.
    o.diskHealth = [&] {
      queried = true;
      return std::vector<DiskHealth>{};
    };
    auto r = stageStorage(app, std::stop_token{}, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(lastOffset, c.chunkOffset);  // later chunks are not read
    EXPECT_FALSE(queried);
    EXPECT_TRUE(folderEmpty());
  }
}

TEST_F(StageStorageTest, CancellationAndFileErrorsLeaveNoFile) {
  App app(diskConfig(32));
  std::stop_source stop;
  // The stop is requested before the stage starts, so the outcome does not depend on timing.
  stop.request_stop();
  auto r = stageStorage(app, stop.get_token(), options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "context canceled");
  EXPECT_TRUE(folderEmpty());

  StorageStageOptions o = options();
  // This folder is never created. The error has to name it, and the empty parent afterwards shows
  // that the stage did not create it either.
  o.dir = dir_ / "missing";
  r = stageStorage(app, std::stop_token{}, o);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("missing"), std::string::npos) << r.error().message;
  EXPECT_TRUE(folderEmpty());
}

// With no usable temporary folder the stage fails; it does not fall back to the working folder.
TEST_F(StageStorageTest, NoTemporaryFolderFailsTheStage) {
  const std::string missing = (dir_ / "gone").string();
  // Optional values keep a variable that was unset distinct from one set to an empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    saved.emplace_back(name, environmentVariable(name));
    ASSERT_TRUE(setEnvironmentVariable(name, missing));
  }
  App app(diskConfig(32));
  StorageStageOptions o = options();
  // An empty folder selects the default temporary folder, which the variables above now point to a
  // place that does not exist.
  o.dir.clear();
  auto r = stageStorage(app, std::stop_token{}, o);
  // Restored before the result is checked, because a failing ASSERT returns at once and later
  // tests in this process would inherit the missing folder.
  for (const auto& [name, value] : saved) (void)setEnvironmentVariable(name, value);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("no usable temporary folder: ")) << r.error().message;
  for (const auto& entry : fs::directory_iterator(fs::current_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("tarvo-deep-scan-"));
}

}  // namespace
}  // namespace tarvo
