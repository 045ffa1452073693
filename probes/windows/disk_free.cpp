#include "probes/windows/disk_free.h"

#include <cmath>
#include <system_error>

#include "probes/probe_set.h"
#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"
#include "probes/windows/scripts.h"

namespace tarvo {
namespace {

struct DiskFree {
  double freeMb = 0;
};

void decodeFields(FieldDecoder& d, DiskFree& f) { d.field("freeMb", f.freeMb); }

// PowerShell ends a single-quoted literal at the ASCII quote and also at the typographic
// single quotes U+2018 to U+201B; inside the literal any of them is written twice.
size_t quoteLength(const std::string& text, size_t at) {
  if (text[at] == '\'') return 1;
  if (text.compare(at, 2, "\xE2\x80") == 0 && at + 2 < text.size()) {
    unsigned char third = static_cast<unsigned char>(text[at + 2]);
    if (third >= 0x98 && third <= 0x9B) return 3;
  }
  return 0;
}

}  // namespace

std::string diskFreeScript(const std::string& path) {
  std::string literal;
  for (size_t at = 0; at < path.size();) {
    size_t n = quoteLength(path, at);
    if (n == 0) {
      literal += path[at++];
      continue;
    }
    literal.append(path, at, n).append(path, at, n);  // a doubled quote stands for itself
    at += n;
  }
  return "$p='" + literal + "'\n" + std::string(scripts::kDiskFree);
}

double diskFreeMB(const std::string& path) {
  DiskFree f;
  (void)psJSON(diskFreeScript(path), f);  // whatever decoded stands; 0 otherwise
  return f.freeMb;
}

double volumeFreeMB(const std::filesystem::path& dir) {
  double mb = diskFreeMB(dir.string());
  if (mb > 0) return mb;
  return fileSystemFreeMB(dir);
}

}  // namespace tarvo
