#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Support for tests that start real child processes. Not part of the agent.
namespace tarvo {

// The built test children and the shared PowerShell fixtures, as paths this build can open.
std::filesystem::path fakePowerShellProgram();
std::filesystem::path printArgvProgram();
std::filesystem::path sharedPowerShellFixtures();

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

}  // namespace tarvo
