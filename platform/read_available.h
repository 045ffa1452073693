#pragma once

#include <chrono>
#include <filesystem>

#include "base/error.h"
#include "platform/process.h"

namespace tarvo {

// Reads a file, or a character device that hands out records (the kernel's /dev/kmsg), up to
// what it holds now, without waiting for more: a device that would block ends the read there,
// a plain file at its end. Each read's bytes go to `onChunk`; the kernel's log device gives one
// record per read. Records that the device dropped while it was being read are skipped. The
// read also ends at `deadline`, with success: what was handed over is all there is.
//
// Only POSIX systems have such devices; elsewhere the call fails with "not available on this
// platform".
[[nodiscard]] Result<void> readAvailable(const std::filesystem::path& path,
                                         std::chrono::steady_clock::time_point deadline,
                                         const OutputChunks& onChunk);

}  // namespace tarvo
