/*
 * Sweeps one folder for leftovers of interrupted atomic writes. An entry is deleted only when it
 * is a regular file, its name has the temporary shape and its last write is before the cutoff. An
 * error on one file skips that file, while an error in the directory walk ends the sweep silently.
 */
#include <algorithm>
#include <cctype>

#include "platform/atomic_file.h"

namespace tarvo {
namespace {

// "<target>.tmp-<suffix>" with a suffix of letters and digits, as writeFileAtomic names them.
bool temporaryOf(const std::string& name, std::string_view targetPrefix) {
  // The last mark counts, and it may not start inside the prefix: "deep-scan-abc.json.tmp-4242"
  // has its mark at 18, which leaves the suffix "4242".
  size_t mark = name.rfind(".tmp-");
  if (!name.starts_with(targetPrefix) || mark == std::string::npos || mark < targetPrefix.size())
    return false;
  std::string_view suffix = std::string_view(name).substr(mark + 5);
  return !suffix.empty() &&
         std::ranges::all_of(suffix, [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

void removeStaleTemporaries(const std::filesystem::path& folder, std::string_view targetPrefix,
                            std::chrono::seconds minAge) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - minAge;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileError;
    if (!it->is_regular_file(fileError) ||
        !temporaryOf(it->path().filename().string(), targetPrefix))
      continue;
    auto written = fs::last_write_time(it->path(), fileError);
    // After a failed query `written` is no real time, so the error is tested before the age.
    if (!fileError && written < cutoff) fs::remove(it->path(), fileError);
  }
}

}  // namespace tarvo
