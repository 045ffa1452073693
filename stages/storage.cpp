#include "stages/storage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>

#include "base/text_format.h"
#include "engine/readings.h"
#include "engine/scoring.h"
#include "platform/scratch_file.h"
#include "platform/system_info.h"
#include "probes/probe_set.h"
#include "stages/cancelled.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kChunk = kMiB;  // sequential transfers
constexpr uint64_t kBlock = 4096;  // random transfers
constexpr uint64_t kProgressStep = 16 * kMiB;

double secondsSince(Clock::time_point start) {
  auto d = Clock::now() - start;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) +
         static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole).count()) /
             1e9;
}

// Whether `data` equals the leading bytes of the pattern chunk. The chunk repeats every 256
// bytes, so each 4 KiB piece is compared with the chunk's first 4 KiB: the same comparison,
// but the verifier then reads one buffer instead of two, and the read rate measures the file
// rather than the verifier's cache misses.
bool matchesPattern(std::span<const std::byte> data, const std::vector<std::byte>& pattern) {
  static_assert(kBlock % 256 == 0);
  for (size_t at = 0; at < data.size(); at += kBlock) {
    const size_t n = std::min<size_t>(kBlock, data.size() - at);
    if (std::memcmp(data.data() + at, pattern.data(), n) != 0) return false;
  }
  return true;
}

bool equalsFold(const std::string& text, const char* word) {
  size_t n = std::strlen(word);
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// A fresh sequence for every run: the random blocks should not repeat what a cache has seen.
std::mt19937_64 freshGenerator() {
  std::array<unsigned char, 8> seed{};
  uint64_t value = 0;
  if (cryptoRandom(seed)) {
    std::memcpy(&value, seed.data(), sizeof value);
  } else {
    value = std::random_device{}();
  }
  return std::mt19937_64(value);
}

}  // namespace

int64_t storageFileMB(int64_t requested, double freeMB) {
  int64_t s = requested;
  if (freeMB > 0 && static_cast<double>(s) > 0.35 * freeMB) s = static_cast<int64_t>(0.25 * freeMB);
  return clamp(s, 32, 1024);
}

std::optional<PhaseProgress> sequentialProgress(const char* phase, int64_t base, uint64_t offset,
                                                int64_t sizeMB) {
  if (offset % kProgressStep != 0) return std::nullopt;
  const double n = static_cast<double>(sizeMB) * static_cast<double>(kMiB);
  return PhaseProgress{
      static_cast<int64_t>(static_cast<double>(offset) / n * 28) + base,
      format("%s · %d/%d MB", phase, static_cast<int>(offset / kMiB), static_cast<int>(sizeMB))};
}

std::string diskLine(const DiskHealth& d) {
  // Counters that were not read are not the disk's figures; nor is the wear of a spinning disk.
  std::optional<std::string> health = reportedText(d.health);
  const bool countersRead = d.reason.empty() && health;
  std::optional<std::string> missing;
  if (!d.reason.empty())
    missing = (health ? "SMART not reported (" : "health not reported (") + d.reason + ")";
  const auto temp = reported(d.tempC);
  const bool wearApplies = countersRead && !equalsFold(d.media, "hdd");
  // What made the health a warning or a failure follows it.
  std::optional<std::string> healthText = health;
  if (health && !d.healthNote.empty()) *healthText += " (" + d.healthNote + ")";
  std::string line = joinPresent(
      {reportedText(d.name), reportedText(d.media), healthText,
       temp ? std::optional(format("%.0f°C", *temp)) : std::nullopt,
       wearApplies ? std::optional(format("wear %.0f%%", d.wear)) : std::nullopt, missing});
  return line.empty() ? std::string(kNotReported) : line;
}

StageResult storageResult(const StorageFigures& f, const StorageWords& words) {
  int64_t score = percentOf(f.writeMBps, 400) * 30 / 100 + percentOf(f.readMBps, 500) * 30 / 100 +
                  percentOf(f.randomReadIOPS, 10'000) * 20 / 100 +
                  percentOf(f.randomWriteIOPS, 5'000) * 20 / 100;
  score = clamp(score, 0, 100);

  std::vector<Metric> metrics{
      metricUnit("Sequential write", format("%.0f", f.writeMBps), "MB/s"),
      metricUnit("Sequential read", format("%.0f", f.readMBps), "MB/s"),
      metricUnit("Random 4K read", format("%.0f", f.randomReadIOPS), "IOPS"),
      metricUnit("Random 4K write", format("%.0f", f.randomWriteIOPS), "IOPS"),
      metric("Test file", format("%d MB", static_cast<int>(f.fileMB))),
      readingMetric("Free space", reported(f.freeMB), "%.0f", "MB"),
  };
  for (const auto& d : f.disks) metrics.push_back(metric("Disk", diskLine(d)));
  if (f.disks.empty()) metrics.push_back(metric("SMART", words.noDisks));

  std::vector<Finding> findings;
  for (const auto& d : f.disks) {
    if (equalsFold(d.health, "unhealthy") || equalsFold(d.health, "failing"))
      findings.push_back(finding("critical", "Disk reports a failing health status",
                                 format("%s reports %s.", d.name.c_str(), d.health.c_str()),
                                 "Back up immediately and replace the disk."));
    if (d.wear >= 80)
      findings.push_back(finding("warn", "SSD wear is high",
                                 format("%s is %.0f%% worn.", d.name.c_str(), d.wear),
                                 "Plan a replacement and keep backups current."));
    if (d.tempC >= 60)
      findings.push_back(finding("warn", "Disk temperature is high",
                                 format("%s reported %.0f°C.", d.name.c_str(), d.tempC),
                                 "Improve case airflow and check the drive heatsink."));
    if (d.readErrors > 0 || d.writeErrors > 0)
      findings.push_back(finding("critical", "Disk reports I/O errors",
                                 format("%s has %.0f read and %.0f write errors.", d.name.c_str(),
                                        d.readErrors, d.writeErrors),
                                 "Back up now and run the manufacturer's drive test."));
  }

  return StageResult{"done", score,
                     format("%.0f MB/s write · %.0f MB/s read · %.0f/%.0f random IOPS", f.writeMBps,
                            f.readMBps, f.randomReadIOPS, f.randomWriteIOPS),
                     std::move(metrics), std::move(findings)};
}

Result<StorageFigures> measureStorage(App& app, std::stop_token token,
                                      const StorageStageOptions& options) {
  std::filesystem::path dir = options.dir;
  if (dir.empty()) {
    // Never the working folder in its place: the file could land anywhere, even on a network
    // share, and the figures would not be the system disk's.
    auto temporary = temporaryFolder();
    if (!temporary) return std::unexpected(temporary.error());
    dir = *temporary;
  }
  StorageFigures f;
  f.freeMB = options.freeSpace ? options.freeSpace(dir) : fileSystemFreeMB(dir);
  f.fileMB = storageFileMB(app.diskMB(), f.freeMB);

  // The file is closed on every way out of this function, and closing it is what removes it
  // (its name is already gone on POSIX; Windows deletes it on close).
  auto file = ScratchFile::create(dir, "tarvo-deep-scan-", ".bin");
  if (!file) return std::unexpected(file.error());

  const uint64_t n = static_cast<uint64_t>(f.fileMB) * kMiB;
  if (auto r = file->setLength(n); !r) return std::unexpected(r.error());

  std::vector<std::byte> pattern(kChunk);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::byte>(13 * i + 11);
  std::vector<std::byte> readBuf(kChunk);

  // Sequential write, flush included in the time.
  app.progress("storage", 3,
               format("Writing %d MB sequential test file", static_cast<int>(f.fileMB)));
  auto start = Clock::now();
  for (uint64_t o = 0; o < n; o += kChunk) {
    if (token.stop_requested()) return std::unexpected(cancelledError());
    const size_t len = static_cast<size_t>(std::min(kChunk, n - o));
    if (auto r = file->writeAt(std::span(pattern).first(len), o); !r)
      return std::unexpected(r.error());
    if (auto p = sequentialProgress("Sequential write", 3, o, f.fileMB))
      app.progress("storage", p->percent, p->text);
  }
  if (auto r = file->flush(); !r) return std::unexpected(r.error());
  f.writeMBps = static_cast<double>(f.fileMB) / secondsSince(start);
  app.addSample({.t = app.secondsSinceStart(), .disk = f.writeMBps, .label = "storage"});

  // Read back and verify every chunk.
  app.progress("storage", 35, "Reading the file back and verifying every chunk");
  start = Clock::now();
  for (uint64_t o = 0; o < n; o += kChunk) {
    if (token.stop_requested()) return std::unexpected(cancelledError());
    const size_t len = static_cast<size_t>(std::min(kChunk, n - o));
    auto got = file->readAt(std::span(readBuf).first(len), o);
    if (!got) return std::unexpected(got.error());
    if (options.afterRead) options.afterRead(o, std::span(readBuf).first(len));
    // A short read is a mismatch too: the buffer's stale tail holds the previous chunk, which
    // carries the same pattern and would otherwise pass for data that was never read.
    if (*got != len || !matchesPattern(std::span(readBuf).first(len), pattern))
      return fail(
          format("storage read-back mismatch at offset %llu", static_cast<unsigned long long>(o)));
    if (auto p = sequentialProgress("Sequential read", 35, o, f.fileMB))
      app.progress("storage", p->percent, p->text);
  }
  f.readMBps = static_cast<double>(f.fileMB) / secondsSince(start);
  app.addSample({.t = app.secondsSinceStart(), .disk = f.readMBps, .label = "storage"});

  // Random 4 KiB reads and writes at 4 KiB-aligned offsets inside the file.
  auto generator = freshGenerator();
  std::uniform_int_distribution<uint64_t> block(0, n / kBlock - 1);
  app.progress("storage", 68, "Random 4K reads");
  start = Clock::now();
  for (int i = 0; i < options.randomReads; ++i) {
    auto got = file->readAt(std::span(readBuf).first(kBlock), kBlock * block(generator));
    if (!got) return std::unexpected(got.error());
  }
  f.randomReadIOPS = options.randomReads / secondsSince(start);

  app.progress("storage", 82, "Random 4K writes");
  start = Clock::now();
  for (int i = 0; i < options.randomWrites; ++i) {
    if (auto r = file->writeAt(std::span(pattern).first(kBlock), kBlock * block(generator)); !r)
      return std::unexpected(r.error());
  }
  if (auto r = file->flush(); !r) return std::unexpected(r.error());
  f.randomWriteIOPS = options.randomWrites / secondsSince(start);
  file->close();

  app.progress("storage", 92, "Reading SMART and reliability counters");
  f.disks = options.diskHealth ? options.diskHealth() : std::vector<DiskHealth>{};
  return f;
}

Result<StageResult> stageStorage(App& app, std::stop_token token,
                                 const StorageStageOptions& options) {
  auto figures = measureStorage(app, token, options);
  if (!figures) return std::unexpected(figures.error());
  return storageResult(*figures, options.words);
}

}  // namespace tarvo
