#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tarvo {

// Creates the directory and its missing parents (mode 0755 on POSIX). Errors are returned,
// but callers may ignore them: a failed write afterwards reports the problem.
[[nodiscard]] Result<void> createDirectories(const std::filesystem::path& dir);

// Who may read a written file. On POSIX `everyone` is mode 0644 and `ownerOnly` 0600, set when
// the temporary file is made, so the bytes are never readable by others on the way. On Windows
// both take the folder's inherited access list (a user's profile folders admit only that user).
enum class FileAccess { everyone, ownerOnly };

// Replaces `target` with `bytes` so that a reader sees either the old file or the whole new
// one: the bytes go to a temporary file in the same folder, are flushed, and the temporary
// file is renamed over the target. On failure the temporary file is removed.
[[nodiscard]] Result<void> writeFileAtomic(const std::filesystem::path& target,
                                           std::string_view bytes,
                                           FileAccess access = FileAccess::everyone);

// Removes the temporary files that writeFileAtomic left in `folder` for targets whose names
// start with `targetPrefix` and that were last written more than `minAge` ago: a process
// killed in the middle of a write leaves one behind for good. A younger one may belong to a
// write still going on. Files that cannot be read or removed are left alone.
void removeStaleTemporaries(const std::filesystem::path& folder, std::string_view targetPrefix,
                            std::chrono::seconds minAge);

}  // namespace tarvo
