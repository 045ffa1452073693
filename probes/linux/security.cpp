#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/json_decode.h"
#include "base/text_format.h"
#include "platform/process.h"
#include "probes/linux/collectors.h"
#include "probes/linux/firewall.h"
#include "probes/linux/kernel_files.h"
#include "probes/linux/tools.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr auto kToolLimit = seconds(10);

bool existsUnder(const fs::path& root, std::string_view rel) {
  std::error_code ec;
  return fs::exists(root / fs::path(rel), ec);
}

// The Secure Boot state from its EFI variable: efivarfs shows 4 attribute bytes, then the
// variable's single data byte.
std::string secureBootState(const fs::path& root) {
  if (!existsUnder(root, "sys/firmware/efi")) return "Unsupported";  // booted through a BIOS
  constexpr std::string_view kVariable =
      "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  if (auto data = readKernelFile(root, kVariable, 64)) {
    if (data->size() == 5 && (*data)[4] == 1) return "On";
    if (data->size() == 5 && (*data)[4] == 0) return "Off";
    return "Unknown";
  }
  if (existsUnder(root, kVariable)) return "Unknown";  // there, but not readable
  // Firmware without Secure Boot support has no such variable. An empty efivars folder is
  // another matter: efivarfs is not mounted (a container), so nothing can be told.
  if (kernelFolderEntries(root, "sys/firmware/efi/efivars").empty()) return "Unknown";
  return "Off";
}

// Whether the kernel's TPM device is usable, in Windows' words. A TPM 2.0 chip is registered
// only after the kernel started it and its self-test passed, and firmware that disables one
// hides it altogether, so the device being there means ready. A TPM 1.2 can be present yet
// disabled or deactivated; it says so in its enabled and active attributes (beside the class
// device on current kernels, under device/ on old ones), and is ready only when both read 1.
// A device that says neither version nor 1.2 state is a 2.0 chip on a kernel older than the
// tpm_version_major attribute (5.6).
std::string tpmState(const fs::path& root) {
  const std::string dir = "sys/class/tpm/tpm0";
  if (!existsUnder(root, dir)) return "Not present";
  auto attribute = [&](const std::string& name) {
    auto v = readKernelLine(root, dir + "/" + name);
    return v ? v : readKernelLine(root, dir + "/device/" + name);
  };
  auto major = readKernelLine(root, dir + "/tpm_version_major");
  auto enabled = attribute("enabled");
  auto active = attribute("active");
  bool tpm12 = major == "1" || (!major && (enabled || active));
  if (!tpm12) return "Present, ready=True";
  return std::string("Present, ready=") + (enabled == "1" && active == "1" ? "True" : "False");
}

bool mountsRoot(const nlohmann::json& device) {
  if (auto it = device.find("mountpoints"); it != device.end() && it->is_array())
    return std::ranges::any_of(*it, [](const auto& m) { return m.is_string() && m == "/"; });
  auto it = device.find("mountpoint");
  return it != device.end() && it->is_string() && *it == "/";
}

// In lsblk's inverse tree a device's children are the devices it sits on.
bool sitsOnCrypt(const nlohmann::json& device) {
  auto is = [&](const char* key, std::string_view want) {
    const nlohmann::json* v = jsonAt(device, key);
    return v && v->is_string() && v->get<std::string>() == want;
  };
  if (is("type", "crypt") || is("fstype", "crypto_LUKS")) return true;
  if (auto it = device.find("children"); it != device.end() && it->is_array())
    return std::ranges::any_of(*it, [](const auto& c) { return c.is_object() && sitsOnCrypt(c); });
  return false;
}

const nlohmann::json* findRootDevice(const nlohmann::json& devices) {
  if (!devices.is_array()) return nullptr;
  for (const auto& d : devices) {
    if (!d.is_object()) continue;
    if (mountsRoot(d)) return &d;
    if (auto it = d.find("children"); it != d.end())
      if (auto found = findRootDevice(*it)) return found;
  }
  return nullptr;
}

// Whether the root file system sits on dm-crypt, as lsblk's inverse tree shows it.
std::string rootEncryption() {
  // MOUNTPOINTS (util-linux 2.37) lists every mount of a device, so a btrfs subvolume mounted
  // at "/" is found whichever mount comes first; older versions only know MOUNTPOINT.
  auto run = runProcess(kToolLimit, "lsblk", {"-J", "-s", "-o", "NAME,TYPE,FSTYPE,MOUNTPOINTS"});
  if (run.error)
    run = runProcess(kToolLimit, "lsblk", {"-J", "-s", "-o", "NAME,TYPE,FSTYPE,MOUNTPOINT"});
  if (run.error) return "Unknown";
  auto doc = toolJSON(run.output);
  if (!doc) return "Unknown";
  // A root on ZFS, NFS or an overlay has no block device to judge.
  const nlohmann::json* devices = jsonAt(*doc, "blockdevices");
  const nlohmann::json* root = devices ? findRootDevice(*devices) : nullptr;
  if (!root) return "Unknown";
  return sitsOnCrypt(*root) ? "On" : "Off";
}

// The last `limit` bytes of a log, starting at a line; nothing when it cannot be read. Logs
// grow at their end, so the newest entries are there.
std::optional<std::string> logTail(const fs::path& root, std::string_view rel,
                                   std::streamoff limit = 1 << 20) {
  std::error_code ec;
  if (!fs::is_regular_file(root / fs::path(rel), ec)) return std::nullopt;
  std::ifstream in(root / fs::path(rel), std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::streamoff start = std::max<std::streamoff>(0, size - limit);
  in.seekg(start);
  std::string text(static_cast<size_t>(size - start), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (start > 0) text.erase(0, std::min(text.size(), text.find('\n') + 1));
  return text;
}

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// "libc6:amd64" names the same package as "libc6" on a one-architecture machine.
std::string withoutArch(std::string package) {
  if (auto colon = package.find(':'); colon != std::string::npos) package.resize(colon);
  return package;
}

// apt's history: blank-line separated entries of "Key: value" lines. The last entry that
// installed or upgraded anything gives its first package and its start time.
std::optional<std::string> latestFromAptHistory(std::string_view log) {
  std::optional<std::string> latest;
  std::string start, package;
  auto endEntry = [&] {
    if (!start.empty() && !package.empty()) latest = package + " " + start;
    start.clear();
    package.clear();
  };
  for (auto line : textLines(log)) {
    if (trimSpace(std::string(line)).empty()) {
      endEntry();
    } else if (line.starts_with("Start-Date:")) {
      // "2024-05-02  10:11:12": apt puts two blanks between the date and the time.
      auto w = words(line.substr(11));
      start.clear();
      for (const auto& part : w) start += (start.empty() ? "" : " ") + part;
    } else if ((line.starts_with("Upgrade:") || line.starts_with("Install:")) && package.empty()) {
      auto w = words(line.substr(line.find(':') + 1));
      if (!w.empty()) package = withoutArch(w[0]);
    }
  }
  endEntry();
  return latest;
}

// dpkg's log: "2024-05-02 10:11:12 upgrade libc6:amd64 2.36-9 2.36-9+deb12u4".
std::optional<std::string> latestFromDpkgLog(std::string_view log) {
  std::optional<std::string> latest;
  for (auto line : textLines(log)) {
    auto w = words(line);
    if (w.size() >= 4 && (w[2] == "install" || w[2] == "upgrade"))
      latest = withoutArch(w[3]) + " " + w[0] + " " + w[1];
  }
  return latest;
}

// dnf's RPM log: "2024-05-02T10:11:12+0000 SUBDEBUG Upgrade: bash-5.2.26-3.fc40.x86_64" (the
// replaced version follows as "Upgraded:", which is not an installation).
std::optional<std::string> latestFromDnfLog(std::string_view log) {
  std::optional<std::string> latest;
  for (auto line : textLines(log)) {
    auto w = words(line);
    if (w.size() >= 4 && (w[2] == "Upgrade:" || w[2] == "Install:" || w[2] == "Installed:"))
      latest = w[3] + " " + w[0];
  }
  return latest;
}

// yum's log: "May 02 10:11:12 Updated: bash-4.2.46-34.el7.x86_64".
std::optional<std::string> latestFromYumLog(std::string_view log) {
  std::optional<std::string> latest;
  for (auto line : textLines(log)) {
    auto w = words(line);
    if (w.size() >= 5 && (w[3] == "Updated:" || w[3] == "Installed:"))
      latest = w[4] + " " + w[0] + " " + w[1] + " " + w[2];
  }
  return latest;
}

// The newest package installation in the package manager's log, as "<package> <date>" like
// Windows' "<hot fix> <date>": a single blank when the logs hold no installation (as Windows
// prints for a machine without hot fixes), "Unknown" when there is no log to read.
std::string latestUpdate(const fs::path& root) {
  struct Log {
    std::string_view rel;
    std::optional<std::string> (*latest)(std::string_view);
  };
  static constexpr Log kLogs[] = {
      {"var/log/apt/history.log", latestFromAptHistory},
      {"var/log/dpkg.log", latestFromDpkgLog},
      {"var/log/dnf.rpm.log", latestFromDnfLog},
      {"var/log/yum.log", latestFromYumLog},
  };
  bool anyLog = false;
  for (const auto& log : kLogs) {
    auto text = logTail(root, log.rel);
    if (!text) continue;
    anyLog = true;
    if (auto latest = log.latest(*text)) return *latest;
  }
  return anyLog ? " " : "Unknown";
}

// The distribution's own name and the kernel release: "Debian GNU/Linux 12 (bookworm), kernel
// 6.1.0-18-amd64". PRETTY_NAME already holds the version, so VERSION_ID is named only when the
// name does not.
std::string osBuild(const fs::path& root) {
  auto release = readKernelFile(root, "etc/os-release", 64 * 1024);
  if (!release) release = readKernelFile(root, "usr/lib/os-release", 64 * 1024);
  std::string name;
  if (release) {
    name = cleanText(keyValue(*release, "PRETTY_NAME").value_or(""));
    if (name.empty()) name = cleanText(keyValue(*release, "NAME").value_or(""));
    std::string version = cleanText(keyValue(*release, "VERSION_ID").value_or(""));
    if (!version.empty() && !name.contains(version)) name += (name.empty() ? "" : " ") + version;
  }
  std::string kernel = cleanText(readKernelLine(root, "proc/sys/kernel/osrelease").value_or(""));
  if (!kernel.empty()) name += (name.empty() ? "kernel " : ", kernel ") + kernel;
  return name.empty() ? "Unknown" : name;
}

}  // namespace

SecurityInfo collectSecurityInfoLinux(const std::filesystem::path& root) {
  SecurityInfo s;
  // Windows' built-in antivirus has no counterpart here: nothing to report, and nothing unknown.
  s.defender = "not applicable";
  s.secureBoot = secureBootState(root);
  s.tpm = tpmState(root);
  s.firewall = firewallStateLinux();
  s.bitLocker = rootEncryption();
  // Debian and Ubuntu's update-notifier hook leaves this file until the next boot.
  s.pendingReboot = existsUnder(root, "run/reboot-required");
  s.latestUpdate = latestUpdate(root);
  s.osBuild = osBuild(root);
  return s;
}

}  // namespace tarvo
