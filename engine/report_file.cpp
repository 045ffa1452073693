#include "engine/report_file.h"

#include "engine/app.h"
#include "engine/json_writer.h"
#include "platform/atomic_file.h"
#include "platform/system_info.h"

namespace tarvo {
namespace {

// Why a folder the platform named cannot hold reports, or "" when it can.
std::string unusable(const Result<std::filesystem::path>& folder, const char* what) {
  if (!folder) return folder.error().message;
  if (!folder->is_absolute())
    return std::string(what) + " \"" + folder->string() + "\" is relative";
  return "";
}

}  // namespace

Result<std::filesystem::path> reportFolder(const Result<std::filesystem::path>& configFolder,
                                           const Result<std::filesystem::path>& temporaryFolder) {
  std::string noConfig = unusable(configFolder, "the configuration folder");
  if (noConfig.empty()) return *configFolder / "TarvoPC";
  std::string noTemporary = unusable(temporaryFolder, "no usable temporary folder:");
  if (noTemporary.empty()) return *temporaryFolder / "TarvoPC";
  return fail("no folder to save it in: " + noConfig + "; " + noTemporary);
}

Result<std::filesystem::path> machineReportFolder() {
  return reportFolder(configDir(), temporaryFolder());
}

Result<std::filesystem::path> App::reportFolder() const {
  if (config_.reportDir) return *config_.reportDir;
  return machineReportFolder();
}

void App::saveReport(const Report& report) {
  auto chosen = reportFolder();
  if (!chosen) return log("warn", "Could not save report: " + chosen.error().message);
  const std::filesystem::path& folder = *chosen;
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
