#include "engine/app.h"
#include "engine/json_writer.h"
#include "platform/atomic_file.h"
#include "platform/system_info.h"

namespace tarvo {

void App::saveReport(const Report& report) {
  std::filesystem::path folder;
  if (config_.reportDir) {
    folder = *config_.reportDir;
  } else {
    auto base = configDir();
    folder = (base ? *base : tempDir()) / "TarvoPC";
  }
  // A folder that cannot be made shows up as a failed write below.
  (void)createDirectories(folder);
  std::filesystem::path file = folder / ("deep-scan-" + report.id + ".json");
  // What a save cut short by a kill left behind; a minute is far longer than any save takes.
  removeStaleTemporaries(folder, "deep-scan-", std::chrono::minutes(1));

  auto encoded = encodeIndented(report);
  if (!encoded) return log("warn", "Could not save report: " + encoded.error().message);
  if (auto written = writeFileAtomic(file, *encoded); !written)
    return log("warn", "Could not save report: " + written.error().message);

  std::string path = file.string();
  {
    std::lock_guard lock(mu_);
    reportPath_ = path;
    state_.reportPath = path;
    broadcastLocked();
  }
  log("ok", "Report saved to " + path);
}

}  // namespace tarvo
