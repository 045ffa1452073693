// The scan command through the real program with its two output streams apart (POSIX): the
// JSON on standard output, plain progress on a piped standard error, a full scan without a
// page, Ctrl+C, a report that cannot be saved, and two scans at once.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/test_support.h"

extern char** environ;

namespace tarvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program started in the background with both streams captured apart.
class Spawned {
 public:
  // Starts the agent with `args` and the environment changed by `env` ("" removes a name).
  void start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv = {TARVO_AGENT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!env.contains(entry.substr(0, entry.find('=')))) envp.push_back(entry);
    }
    for (const auto& [name, value] : env)
      if (!value.empty()) envp.push_back(name + "=" + value);
    auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> out;
      for (auto& t : texts) out.push_back(t.data());
      out.push_back(nullptr);
      return out;
    };
    auto argvp = pointers(argv), envpp = pointers(envp);
    int o[2], e[2];
    ASSERT_EQ(pipe(o), 0);
    ASSERT_EQ(pipe(e), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, o[1], 1);
    posix_spawn_file_actions_adddup2(&actions, e[1], 2);
    posix_spawn_file_actions_addclose(&actions, o[0]);
    posix_spawn_file_actions_addclose(&actions, e[0]);
    int spawned =
        posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argvp.data(), envpp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(o[1]);
    close(e[1]);
    ASSERT_EQ(spawned, 0);
    fds_[0] = o[0];
    fds_[1] = e[0];
  }

  // Reads both streams until standard error holds `marker` (true) or `limit` passes.
  bool readUntil(const std::string& marker, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (err.find(marker) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !readSome(100)) return false;
    }
    return true;
  }

  // Reads both streams to their end and waits for the exit; the exit status, or -1 when the
  // program did not end within `limit` (it is then killed).
  int finish(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && readSome(100)) {
    }
    int status = 0;
    if (fds_[0] >= 0 || fds_[1] >= 0 || waitpid(pid_, &status, 0) != pid_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
      return -1;
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void interrupt() { kill(pid_, SIGINT); }

  ~Spawned() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string out, err;

 private:
  // Waits up to `ms` for either stream and reads what is there; false once both have ended.
  bool readSome(int ms) {
    pollfd p[2];
    nfds_t n = 0;
    for (int fd : fds_)
      if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    if (n == 0) return false;
    if (poll(p, n, ms) <= 0) return true;
    for (nfds_t i = 0; i < n; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = read(p[i].fd, buf, sizeof buf);
      int which = p[i].fd == fds_[0] ? 0 : 1;
      if (got <= 0) {
        close(fds_[which]);
        fds_[which] = -1;
      } else {
        (which == 0 ? out : err).append(buf, static_cast<size_t>(got));
      }
    }
    return true;
  }

  pid_t pid_ = 0;
  int fds_[2] = {-1, -1};
};

bool hasControlCharacters(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
  return false;
}

const nlohmann::json& stageOf(const nlohmann::json& report, const std::string& key) {
  for (const auto& stage : report["stages"])
    if (stage["key"] == key) return stage;
  static const nlohmann::json none;
  return none;
}

std::vector<fs::path> reportsIn(const fs::path& config) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(config / "TarvoPC", ec))
    out.push_back(entry.path());
  return out;
}

// The surroundings of every scan here: the laptop of the stand-in's shared fixtures, a report
// folder and a temporary folder of the test's own, and the network stage pointed at loopback,
// where nothing answers on port 9.
struct Surroundings {
  FakePowerShell ps{/*shared=*/true};
  TempFolder config, temp;
  std::map<std::string, std::string> env() const {
    return {{"TARVO_PROBES", "powershell"},
            {"XDG_CONFIG_HOME", config.path().string()},
            {"TMPDIR", temp.path().string()},
            {"TARVO_LATENCY_PROBE", "127.0.0.1:9"},
            {"TARVO_COMPANION_HOST", "localhost"}};
  }
};

TEST(ScanCommandProgram, FullScanWithoutAPageGivesTheSavedBytesOnStandardOutput) {
  Surroundings s;
  FakeWinsat winsat("args: d3d -v\n---\n> D3D Score: 6.5\n");
  const fs::path copy = s.config.path() / "copy.json";
  Spawned scan;
  ASSERT_NO_FATAL_FAILURE(scan.start({"-memory-mb", "16", "-disk-mb", "16", "-site",
                                      "http://127.0.0.1:9", "scan", "-json", "-out", copy.string()},
                                     s.env()));
  int status = scan.finish(300s);

  std::vector<fs::path> saved = reportsIn(s.config.path());
  ASSERT_EQ(saved.size(), 1u) << scan.err;
  const std::string bytes = readFile(saved[0]);
  EXPECT_EQ(scan.out, bytes);
  EXPECT_EQ(readFile(copy), bytes);
  auto report = nlohmann::json::parse(bytes);
  EXPECT_EQ(status, report["overall"]["pass"] ? 0 : 3) << scan.err;

  // A pipe gets plain lines: each of the eleven stages starts and ends, in order.
  EXPECT_FALSE(hasControlCharacters(scan.err)) << scan.err;
  EXPECT_TRUE(scan.err.starts_with("[1/11] inventory started\n[1/11] inventory done 100/100: "))
      << scan.err;
  EXPECT_NE(scan.err.find("\n[11/11] stability done 69/100: "), std::string::npos) << scan.err;

  // Nobody runs the page's parts; the graphics stage still ran the assessment.
  const auto& gpu = stageOf(report, "gpu");
  EXPECT_EQ(gpu["status"], "skipped");
  EXPECT_EQ(gpu["summary"], "Intel(R) Iris(R) Xe Graphics · browser GPU test did not report");
  EXPECT_EQ(gpu["metrics"].back()["value"], "winsat d3d completed · score 6.50");
  EXPECT_EQ(stageOf(report, "display")["score"], 50);
  EXPECT_EQ(stageOf(report, "audio")["status"], "skipped");
  EXPECT_EQ(report["environment"]["tests"].size(), 10u);
}

TEST(ScanCommandProgram, InterruptCancelsRemovesTheTestFileAndSavesNothing) {
  Surroundings s;
  Spawned scan;
  // The storage stage writes and reads a file of 128 MB; a later stage follows it.
  ASSERT_NO_FATAL_FAILURE(scan.start(
      {"-site", "http://127.0.0.1:9", "scan", "-tests", "storage,security", "-disk-mb", "128"},
      s.env()));
  ASSERT_TRUE(scan.readUntil("storage started\n", 60s)) << scan.err;
  scan.interrupt();
  EXPECT_EQ(scan.finish(30s), 130) << scan.err;
  EXPECT_TRUE(scan.err.ends_with("tarvo-deep-scan: scan cancelled\n")) << scan.err;
  EXPECT_EQ(scan.out, "");
  EXPECT_TRUE(reportsIn(s.config.path()).empty());
  EXPECT_TRUE(fs::is_empty(s.temp.path()));
}

TEST(ScanCommandProgram, AReportThatCannotBeSavedEndsWithStatusOne) {
  Surroundings s;
  // The configuration folder is a file: no report folder can be made in it.
  const fs::path blocked = s.config.path() / "blocked";
  std::ofstream(blocked) << "x";
  auto env = s.env();
  env["XDG_CONFIG_HOME"] = blocked.string();
  Spawned scan;
  ASSERT_NO_FATAL_FAILURE(
      scan.start({"-site", "http://127.0.0.1:9", "scan", "-tests", "security", "-json"}, env));
  EXPECT_EQ(scan.finish(120s), 1) << scan.err;
  EXPECT_NE(scan.err.find("tarvo-deep-scan: Could not save report: "), std::string::npos)
      << scan.err;
  // The report is still given, in the form the file would have had.
  EXPECT_EQ(nlohmann::json::parse(scan.out)["overall"]["percent"], 95);
}

TEST(ScanCommandProgram, TwoScansAtOnceKeepTheirOwnReports) {
  Surroundings s;
  Spawned first, second;
  for (Spawned* scan : {&first, &second})
    ASSERT_NO_FATAL_FAILURE(scan->start(
        {"-site", "http://127.0.0.1:9", "scan", "-tests", "security", "-json"}, s.env()));
  EXPECT_EQ(first.finish(120s), 0) << first.err;
  EXPECT_EQ(second.finish(120s), 0) << second.err;
  std::vector<fs::path> saved = reportsIn(s.config.path());
  ASSERT_EQ(saved.size(), 2u);
  std::set<std::string> outputs = {first.out, second.out};
  EXPECT_EQ(outputs, (std::set<std::string>{readFile(saved[0]), readFile(saved[1])}));
}

}  // namespace
}  // namespace tarvo
