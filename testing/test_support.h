#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Support for tests that start real child processes. Not part of the agent.
namespace tarvo {

// The built test children and the shared PowerShell fixtures, as paths this build can open.
std::filesystem::path fakePowerShellProgram();
std::filesystem::path fakeWinsatProgram();
std::filesystem::path printArgvProgram();
std::filesystem::path sharedPowerShellFixtures();
// The root folder of a Linux machine's fixture tree (testing/fixtures/linux/<machine>), which
// the Linux collectors read as they would read "/".
std::filesystem::path linuxFixture(const std::string& machine);
// The folder of the stand-ins for smartctl, journalctl and lsblk (testing/linux_tools).
std::filesystem::path linuxToolStandIns();
// The real-PowerShell wrapper (a bash script) and the mocks it puts in front of every script.
std::filesystem::path pwshWrapperProgram();
std::filesystem::path pwshMocks();

// The whole content of `file`; empty when it cannot be read.
std::string readFileText(const std::filesystem::path& file);

// A fresh folder under the system's temporary folder, removed with its contents at destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A stand-in's fixture text: it answers a command line holding `match` with `body` on standard
// output and `exitStatus`, after `sleepSeconds` (see testing/README.md).
std::string standInFixture(const std::string& match, const std::string& body, int exitStatus = 0,
                           double sleepSeconds = 0);

// Installs the PowerShell stand-in as "powershell.exe" and "powershell" in a fresh folder put
// first on PATH and points it at a fresh fixture folder of this object's own. Destruction puts
// PATH and the fixture setting back. Changes the process environment, so create it before the
// test starts threads, and have one at a time.
class FakePowerShell {
 public:
  // With `shared`, the fixtures kept in testing/fixtures/powershell answer too.
  explicit FakePowerShell(bool shared = false);
  ~FakePowerShell();
  FakePowerShell(const FakePowerShell&) = delete;
  FakePowerShell& operator=(const FakePowerShell&) = delete;

  // Writes a fixture file (directives, a "---" line, the body) into the own fixture folder.
  void addFixture(const std::string& name, const std::string& text) const;
  // A scratch folder for the test's own files (pid files and the like).
  std::filesystem::path scratch() const { return root_.path() / "scratch"; }

 private:
  TempFolder root_;
  std::optional<std::string> oldPath_;
  std::optional<std::string> oldFixtures_;
};

// Installs the winsat stand-in as "winsat.exe" and "winsat" in a fresh folder put first on PATH
// and has it answer every run with `fixture` (directives, a "---" line, the body; see
// testing/README.md); the empty fixture prints nothing and exits with status 0. Destruction puts
// PATH and the fixture setting back. Changes the process environment, so create it before the test
// starts threads, and have one at a time.
class FakeWinsat {
 public:
  explicit FakeWinsat(const std::string& fixture = "");
  ~FakeWinsat();
  FakeWinsat(const FakeWinsat&) = delete;
  FakeWinsat& operator=(const FakeWinsat&) = delete;

  // Replaces the answer of the runs that follow.
  void answer(const std::string& fixture) const;

 private:
  TempFolder root_;
  std::optional<std::string> oldPath_;
  std::optional<std::string> oldFixture_;
};

// Installs the real-PowerShell wrapper as "powershell.exe" and "powershell" in a fresh folder
// put first on PATH, so that the agent's scripts run unchanged in PowerShell 7 behind the mocks
// of testing/pwsh_mocks.ps1. The wrapper finds pwsh through TARVO_PWSH and the mocks through
// TARVO_PWSH_MOCKS, which this object sets along with TARVO_PWSH_MOCKS_VARIANT; a program the
// test starts inherits all three. Destruction puts PATH and the two mock settings back. Changes
// the process environment, so create it before the test starts threads, and have one at a
// time. Native POSIX builds only: the wrapper is a bash script. Every pwsh start must happen
// inside scripts/isolated.
class RealPowerShell {
 public:
  // Whether TARVO_PWSH names a file, the pwsh program the wrapper runs.
  static bool available();

  // `variant` picks the machine the mocks describe: empty for the laptop, "desktop" for the
  // desktop (see the mocks file).
  explicit RealPowerShell(const std::string& variant = "");
  ~RealPowerShell();
  RealPowerShell(const RealPowerShell&) = delete;
  RealPowerShell& operator=(const RealPowerShell&) = delete;

  // The folder holding the wrapper; put it first on the PATH of an agent the test starts.
  std::filesystem::path bin() const { return root_.path() / "bin"; }

 private:
  TempFolder root_;
  std::optional<std::string> oldPath_;
  std::optional<std::string> oldMocks_;
  std::optional<std::string> oldVariant_;
};

}  // namespace tarvo
