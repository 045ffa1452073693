/*
 * Builds the surroundings in which tests run real child processes. Each installer copies a program
 * into its own temporary folder under two names, saves the environment variables it will change,
 * then puts that folder at the front of PATH. Its destructor writes the saved values back, and
 * only afterwards does the TempFolder member delete the files. The saved values are snapshots of
 * process-wide state, so overlapping objects must be destroyed in reverse order of creation, or an
 * older PATH is overwritten with a stale one.
 */
#include "testing/test_support.h"

#include <fstream>
#include <sstream>

#include "base/text_format.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;

namespace tarvo {

// The build passes these paths in (see testing/CMakeLists.txt).
fs::path fakePowerShellProgram() { return fs::path(TARVO_FAKE_POWERSHELL).make_preferred(); }
fs::path fakeWinsatProgram() { return fs::path(TARVO_FAKE_WINSAT).make_preferred(); }
fs::path printArgvProgram() { return fs::path(TARVO_PRINT_ARGV).make_preferred(); }
fs::path sharedPowerShellFixtures() { return fs::path(TARVO_PS_FIXTURES).make_preferred(); }
fs::path linuxFixture(const std::string& machine) {
  // Joined first, so that make_preferred also converts separators inside `machine`: on Windows
  // "a/b" becomes "a\b", while on POSIX nothing changes.
  return (fs::path(TARVO_LINUX_FIXTURES) / machine).make_preferred();
}
fs::path linuxToolStandIns() { return fs::path(TARVO_LINUX_TOOLS).make_preferred(); }
fs::path pwshWrapperProgram() { return fs::path(TARVO_PWSH_WRAPPER).make_preferred(); }
fs::path pwshMocks() { return fs::path(TARVO_PWSH_MOCKS_FILE).make_preferred(); }

TempFolder::TempFolder() {
  unsigned char bytes[8] = {};
  (void)cryptoRandom(bytes);
  std::string name = "tarvo-test-";
  // Two digits for each byte, with a leading zero where needed (10 gives "0a"), so the suffix is
  // 16 characters long.
  for (unsigned char b : bytes) name += format("%02x", b);
  path_ = tempDir() / name;
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The error_code overload reports a failed removal here instead of throwing, since an exception
  // leaving a destructor would end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

FakePowerShell::FakePowerShell(bool shared) {
  fs::create_directories(root_.path() / "bin");
  fs::create_directories(root_.path() / "fixtures");
  fs::create_directories(scratch());
  for (const char* name : {"powershell.exe", "powershell"})
    fs::copy_file(fakePowerShellProgram(), root_.path() / "bin" / name);

  // Both values must be read before the first change below, or the destructor would restore the
  // test's own settings.
  oldPath_ = environmentVariable("PATH");
  oldFixtures_ = environmentVariable("TARVO_FAKE_PS_FIXTURES");
  std::string path = (root_.path() / "bin").string();
  // With no old value, or an empty one, no separator is added: on POSIX an empty PATH entry means
  // the current folder.
  if (oldPath_ && !oldPath_->empty()) path += kPathListSeparator + *oldPath_;
  (void)setEnvironmentVariable("PATH", path);
  std::string fixtures = (root_.path() / "fixtures").string();
  if (shared) fixtures += kPathListSeparator + sharedPowerShellFixtures().string();
  (void)setEnvironmentVariable("TARVO_FAKE_PS_FIXTURES", fixtures);
}

FakePowerShell::~FakePowerShell() {
  (void)setEnvironmentVariable("PATH", oldPath_);
  (void)setEnvironmentVariable("TARVO_FAKE_PS_FIXTURES", oldFixtures_);
}

void FakePowerShell::addFixture(const std::string& name, const std::string& text) const {
  // Binary mode keeps "\n" from becoming "\r\n" on Windows. The unnamed stream closes at the end
  // of the statement, so the file is written out before a child started next reads it.
  std::ofstream(root_.path() / "fixtures" / name, std::ios::binary) << text;
}

FakeWinsat::FakeWinsat(const std::string& fixture) {
  fs::create_directories(root_.path() / "bin");
  for (const char* name : {"winsat.exe", "winsat"})
    fs::copy_file(fakeWinsatProgram(), root_.path() / "bin" / name);
  // Writes the same fixture.txt that the variable set below names, so later calls of answer()
  // replace the file and leave the environment alone.
  answer(fixture);

  oldPath_ = environmentVariable("PATH");
  oldFixture_ = environmentVariable("TARVO_FAKE_WINSAT_FIXTURE");
  std::string path = (root_.path() / "bin").string();
  if (oldPath_ && !oldPath_->empty()) path += kPathListSeparator + *oldPath_;
  (void)setEnvironmentVariable("PATH", path);
  (void)setEnvironmentVariable("TARVO_FAKE_WINSAT_FIXTURE",
                               (root_.path() / "fixture.txt").string());
}

FakeWinsat::~FakeWinsat() {
  (void)setEnvironmentVariable("PATH", oldPath_);
  (void)setEnvironmentVariable("TARVO_FAKE_WINSAT_FIXTURE", oldFixture_);
}

void FakeWinsat::answer(const std::string& fixture) const {
  std::ofstream(root_.path() / "fixture.txt", std::ios::binary) << fixture;
}

bool RealPowerShell::available() {
  auto pwsh = environmentVariable("TARVO_PWSH");
  // With the error_code overload, a path that cannot be examined gives false instead of an
  // exception.
  std::error_code ec;
  return pwsh && !pwsh->empty() && fs::is_regular_file(*pwsh, ec);
}

RealPowerShell::RealPowerShell(const std::string& variant) {
  fs::create_directories(bin());
  for (const char* name : {"powershell.exe", "powershell"}) {
    fs::copy_file(pwshWrapperProgram(), bin() / name);
    // perm_options::add keeps the copied permission bits; without it the file would be left with
    // the owner's execute bit alone, and bash could not read the script.
    fs::permissions(bin() / name, fs::perms::owner_exec, fs::perm_options::add);
  }

  oldPath_ = environmentVariable("PATH");
  oldMocks_ = environmentVariable("TARVO_PWSH_MOCKS");
  oldVariant_ = environmentVariable("TARVO_PWSH_MOCKS_VARIANT");
  std::string path = bin().string();
  if (oldPath_ && !oldPath_->empty()) path += kPathListSeparator + *oldPath_;
  (void)setEnvironmentVariable("PATH", path);
  (void)setEnvironmentVariable("TARVO_PWSH_MOCKS", pwshMocks().string());
  (void)setEnvironmentVariable("TARVO_PWSH_MOCKS_VARIANT",
                               variant.empty() ? std::nullopt : std::optional(variant));
}

RealPowerShell::~RealPowerShell() {
  (void)setEnvironmentVariable("PATH", oldPath_);
  (void)setEnvironmentVariable("TARVO_PWSH_MOCKS", oldMocks_);
  (void)setEnvironmentVariable("TARVO_PWSH_MOCKS_VARIANT", oldVariant_);
}

std::string standInFixture(const std::string& match, const std::string& body, int exitStatus,
                           double sleepSeconds) {
  // For match "Get-X", body "ok", status 1 and 0.5 seconds the text is "match: Get-X", "exit: 1",
  // "sleep: 0.500000", "---" and "ok", each on its own line. The body goes last, since parsing of
  // directives ends at "---".
  std::string text = "match: " + match + "\nexit: " + std::to_string(exitStatus) + "\n";
  if (sleepSeconds > 0) text += "sleep: " + std::to_string(sleepSeconds) + "\n";
  return text + "---\n" + body;
}

std::string readFileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  // An empty or unopened file supplies no characters; that only sets the fail bit on `text`, and
  // str() still returns "".
  text << in.rdbuf();
  return text.str();
}

}  // namespace tarvo
