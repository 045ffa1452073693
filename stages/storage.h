#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/app.h"
#include "probes/platform_words.h"
#include "probes/records.h"

namespace tarvo {

// Test file size in mebibytes for a request of `requested` MB with `freeMB` free on the volume
// (0: unknown). A request above 35 % of the free space shrinks to a quarter of it; the result
// is always 32..1024.
int64_t storageFileMB(int64_t requested, double freeMB);

// The progress report due while a sequential phase reaches byte `offset` of a file of
// `sizeMB` MiB: every 16 MiB, at `base` + offset / size × 28 percent, with the text
// "<phase> · <MiB done>/<size> MB". None between the 16 MiB marks.
struct PhaseProgress {
  int64_t percent;
  std::string text;
};
std::optional<PhaseProgress> sequentialProgress(const char* phase, int64_t base, uint64_t offset,
                                                int64_t sizeMB);

// What the storage stage measured.
struct StorageFigures {
  int64_t fileMB = 0;
  double freeMB = 0;
  double writeMBps = 0;
  double readMBps = 0;
  double randomReadIOPS = 0;
  double randomWriteIOPS = 0;
  std::vector<DiskHealth> disks;
};

// One disk's line: name, media, health, temperature and wear, each part only when the disk
// gave it, and why its health or counters are missing when they are.
std::string diskLine(const DiskHealth& disk);

// Score, metrics, findings and summary of the storage stage (status "done"); `words` says
// why no disk is listed.
StageResult storageResult(const StorageFigures& figures, const StorageWords& words);

// Where and with what the storage stage works; tests point it at their own folder, shorten the
// random phases and corrupt what is read back.
struct StorageStageOptions {
  std::filesystem::path dir;                                      // default temporaryFolder()
  std::function<double(const std::filesystem::path&)> freeSpace;  // default fileSystemFreeMB
  std::function<std::vector<DiskHealth>()> diskHealth;            // default: none read
  int randomReads = 20'000;
  int randomWrites = 5'000;
  // Sees each sequential chunk right after it was read back, before it is compared.
  std::function<void(uint64_t offset, std::span<std::byte> chunk)> afterRead;
  StorageWords words;
};

// Writes, flushes, reads back and verifies the test file, then runs the random 4 KiB phases and
// reads the disk health, reporting progress and two "storage" samples. The file is gone when
// this returns, however it returns. Errors: file operations, a read-back mismatch, and the
// cancellation error (tested before each sequential chunk).
[[nodiscard]] Result<StorageFigures> measureStorage(App& app, std::stop_token token,
                                                    const StorageStageOptions& options);

// The "storage" stage function.
[[nodiscard]] Result<StageResult> stageStorage(App& app, std::stop_token token,
                                               const StorageStageOptions& options);

}  // namespace tarvo
