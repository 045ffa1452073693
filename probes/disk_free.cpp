/*
 * Asks PowerShell for a drive's free space and falls back to the standard library when that yields
 * nothing positive.
 */
#include "probes/disk_free.h"

#include <cmath>
#include <system_error>

#include "probes/powershell.h"

namespace tarvo {
namespace {

struct DiskFree {
  double freeMb = 0;
};

void decodeFields(FieldDecoder& d, DiskFree& f) { d.field("freeMb", f.freeMb); }

}  // namespace

std::string diskFreeScript(const std::string& path) {
  std::string literal;
  for (char c : path) {
    literal += c;
    // The path it's becomes it''s, so the quote cannot end the literal early.
    if (c == '\'') literal += '\'';  // a doubled quote stands for itself inside '...'
  }
  return "$p='" + literal +
         "'\n"
         "$name=[IO.Path]::GetPathRoot($p).TrimEnd('\\').TrimEnd(':')\n"
         "$drive=Get-PSDrive -Name $name\n"
         "[pscustomobject]@{freeMb=[math]::Round($drive.Free/1MB)} | ConvertTo-Json -Compress";
}

double diskFreeMB(const std::string& path) {
  DiskFree f;
  (void)psJSON(diskFreeScript(path), f);  // whatever decoded stands; 0 otherwise
  return f.freeMb;
}

double volumeFreeMB(const std::filesystem::path& dir) {
  double mb = diskFreeMB(dir.string());
  // Zero can mean a failed query or a full drive; both go on to the second source.
  if (mb > 0) return mb;
  std::error_code ec;
  auto space = std::filesystem::space(dir, ec);
  if (ec) return 0;
  // 1572864 bytes are 1.5 MiB and round to 2, the same unit as 1MB in the script.
  return std::round(static_cast<double>(space.available) / 1048576.0);
}

}  // namespace tarvo
