// The agent program stopped by a signal while a page holds an event stream open, or by a
// listener that fails under it (POSIX: the test sends SIGINT, or breaks the socket, itself).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/test_support.h"
#include "web/embedded.h"
#include "web/test_http.h"

extern char** environ;

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// Reads a descriptor to its end.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Whether GET /healthz over `ip` (an IPv4 or IPv6 loopback text) on `port` answers 200.
bool answersHealth(const std::string& ip, uint16_t port, const std::string& hostHeader) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ip.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &v4->sin_addr);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr);
    length = sizeof *v6;
  }
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  std::string request = "GET /healthz HTTP/1.0\r\nHost: " + hostHeader + "\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()))
    answer = drain(fd);  // closes it
  else
    close(fd);
  return answer.starts_with("HTTP/1.1 200") || answer.starts_with("HTTP/1.0 200");
}

// The agent started in the background on a free loopback port, with its output captured.
struct SpawnedAgent {
  // The probe set the agent reads the machine with: the PowerShell one, answered by the
  // stand-in (or nothing), unless a test asks for another.
  std::string probes = "powershell";
  // The host part of the address it is given: "127.0.0.1", "localhost" or "[::1]".
  std::string host = "127.0.0.1";
  pid_t pid = 0;
  int out = -1, err = -1;
  std::string addr;
  uint16_t port = 0;

  void start(std::vector<std::string> extra) {
    // A free port: taken from the system, then given back for the agent.
    {
      testing::TestSite probe;
      port = static_cast<uint16_t>(std::stoi(probe.base().substr(17)));
    }
    addr = host + ":" + std::to_string(port);
    int o[2], e[2];
    ASSERT_EQ(pipe(o), 0);
    ASSERT_EQ(pipe(e), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, o[1], 1);
    posix_spawn_file_actions_adddup2(&actions, e[1], 2);
    posix_spawn_file_actions_addclose(&actions, o[0]);
    posix_spawn_file_actions_addclose(&actions, e[0]);
    std::string program = TARVO_AGENT_PATH;
    std::vector<std::string> args = {program, "-addr", addr, "-no-open"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("TARVO_PROBES", probes.c_str(), 1);
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    unsetenv("TARVO_PROBES");
    ASSERT_EQ(spawned, 0);
    posix_spawn_file_actions_destroy(&actions);
    close(o[1]);
    close(e[1]);
    out = o[0];
    err = e[0];

    bool up = false;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         !up && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms))
      up = (host != "[::1]" && answersHealth("127.0.0.1", port, addr)) ||
           (host != "127.0.0.1" && answersHealth("::1", port, addr));
    ASSERT_TRUE(up);
  }

  // Sends SIGINT and waits up to `limit` for the exit; the wait status, or -1 after a kill.
  int interrupt(std::chrono::milliseconds limit) {
    if (kill(pid, SIGINT) != 0) return -1;
    return waitForExit(limit);
  }

  // Waits up to `limit` for the program to end by itself; the wait status, or -1 after a kill.
  int waitForExit(std::chrono::milliseconds limit) {
    auto since = std::chrono::steady_clock::now();
    int status = -1;
    while (std::chrono::steady_clock::now() - since < limit) {
      if (waitpid(pid, &status, WNOHANG) == pid) return status;
      std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }

  // The agent's listening socket, duplicated into this process (the agent is our child, so
  // the ptrace rules let pidfd_getfd reach it); -1 with errno set when that fails.
  int takeListener() const {
    // The listener is the socket on our port in state 0A (LISTEN); its inode names it among
    // the agent's descriptors.
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    char local[16];
    std::snprintf(local, sizeof local, ":%04X", static_cast<unsigned>(port));
    std::string line, inode;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, node;
      fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> node;
      if (address.ends_with(local) && state == "0A") inode = node;
    }
    if (inode.empty()) {
      errno = ENOENT;
      return -1;
    }
    const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path(), ec) != "socket:[" + inode + "]") continue;
      int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (pidfd < 0) return -1;
      int fd = static_cast<int>(
          syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename().string()), 0));
      int saved = errno;
      close(pidfd);
      errno = saved;
      return fd;
    }
    errno = ENOENT;
    return -1;
  }

  ~SpawnedAgent() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(AgentSignal, InterruptWithAnOpenStreamExitsCleanly) {
  SpawnedAgent agent;
  ASSERT_NO_FATAL_FAILURE(agent.start({}));
  EXPECT_EQ(testing::request(agent.port, "GET", "/").body, embeddedPage());
  testing::Client stream(agent.port);
  stream.send("GET /api/events HTTP/1.1\r\nHost: " + agent.addr + "\r\n\r\n");
  ASSERT_TRUE(stream.readUntil("data: {"));

  int status = agent.interrupt(6s);
  ASSERT_NE(status, -1) << "the agent did not stop within 6 s";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(stream.waitClosed(1s));

  EXPECT_EQ(drain(agent.out),
            "\n  Tarvo Deep Scan Linux amd64\n"
            "  UI:    http://" +
                agent.addr +
                "/\n"
                "  Admin: false\n"
                "  Note: run as administrator for SMART, temperature and full event-log detail.\n"
                "  Close this window or press Ctrl+C to stop.\n\n");
  EXPECT_EQ(drain(agent.err), "");
}

TEST(AgentSignal, ServesOnLocalhostAndTheIPv6Loopback) {
  for (const char* host : {"localhost", "[::1]"}) {
    SpawnedAgent agent;
    agent.host = host;
    ASSERT_NO_FATAL_FAILURE(agent.start({})) << host;  // answered /healthz on that address
    int status = agent.interrupt(6s);
    ASSERT_NE(status, -1) << host;
    EXPECT_EQ(WEXITSTATUS(status), 0) << host;
    EXPECT_NE(drain(agent.out).find("  UI:    http://" + agent.addr + "/\n"), std::string::npos);
  }
}

// A listener that fails while serving ends the program with a dated line and status 1.
TEST(AgentSignal, AFailedListenerEndsWithADatedLineAndStatusOne) {
  SpawnedAgent agent;
  ASSERT_NO_FATAL_FAILURE(agent.start({}));
  int listener = agent.takeListener();
  if (listener < 0)
    GTEST_SKIP() << "cannot reach the agent's listening socket: " << std::strerror(errno);
  // Shut down under the agent, the socket listens no more and its next accept fails for good.
  ASSERT_EQ(shutdown(listener, SHUT_RDWR), 0) << std::strerror(errno);
  close(listener);

  int status = agent.waitForExit(6s);
  ASSERT_NE(status, -1) << "the agent went on without its listener";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = drain(agent.err);
  const std::regex dated(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} accept tcp )" + agent.addr +
                         R"(: \S.*\n)");
  EXPECT_TRUE(std::regex_match(err, dated)) << err;
}

// Polls the State until the scan is no longer running or `limit` passes.
nlohmann::json waitForScanEnd(uint16_t port, std::chrono::seconds limit) {
  nlohmann::json state;
  for (auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(250ms)) {
    state = nlohmann::json::parse(testing::request(port, "GET", "/api/state").body);
    if (state["status"] != "running") break;
  }
  return state;
}

const nlohmann::json& stageOf(const nlohmann::json& state, const std::string& key) {
  for (const auto& stage : state["stages"])
    if (stage["key"] == key) return stage;
  static const nlohmann::json none;
  return none;
}

// The value of the metric labelled `label`, or "(none)".
std::string metricOf(const nlohmann::json& stage, const std::string& label) {
  for (const auto& m : stage["metrics"])
    if (m["label"] == label) return m["value"].get<std::string>();
  return "(none)";
}

// A scan run through the program with small sizes; the report goes to a folder of the test's
// own, removed at the end.
struct ProgramScan {
  std::filesystem::path config;
  SpawnedAgent agent;

  explicit ProgramScan(const std::string& name)
      : config(std::filesystem::temp_directory_path() / name) {
    std::filesystem::remove_all(config);
  }
  ~ProgramScan() { std::filesystem::remove_all(config); }

  // Called once the scan has started, to act as the page would.
  std::function<void(uint16_t port)> afterStart;

  // Starts the agent, posts `startPath` and waits up to `limit` for the scan to end; the last
  // State seen.
  nlohmann::json run(const std::string& startPath, std::chrono::seconds limit) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The network stage measures against loopback, where nothing answers on port 9.
    setenv("TARVO_LATENCY_PROBE", "127.0.0.1:9", 1);
    setenv("TARVO_COMPANION_HOST", "localhost", 1);
    // No page is open to answer the browser stages: they wait a moment, not 70 s in all.
    setenv("TARVO_TEST_BROWSER_WAIT_MS", "300", 1);
    agent.start({"-memory-mb", "32", "-disk-mb", "32", "-site", "http://127.0.0.1:9"});
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("TARVO_LATENCY_PROBE");
    unsetenv("TARVO_COMPANION_HOST");
    unsetenv("TARVO_TEST_BROWSER_WAIT_MS");
    if (::testing::Test::HasFatalFailure()) return {};
    EXPECT_EQ(testing::request(agent.port, "POST", startPath).status, 200);
    if (afterStart) afterStart(agent.port);
    return waitForScanEnd(agent.port, limit);
  }

  // Stops the agent the way a user does; true when it ended cleanly.
  bool stop() {
    int status = agent.interrupt(6s);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST(AgentSignal, FullScanOfALaptopAnsweredByTheStandIn) {
  FakePowerShell ps(/*shared=*/true);
  ProgramScan scan("tarvo-agent-full-scan-test");
  nlohmann::json state = scan.run("/api/start", 180s);
  ASSERT_EQ(state["status"], "done") << state.dump();

  const auto& inventory = stageOf(state, "inventory");
  EXPECT_EQ(inventory["status"], "done");
  EXPECT_EQ(inventory["score"], 100);
  EXPECT_EQ(inventory["summary"],
            "LAPTOP-7QK2M · 11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz · 15.7 GB RAM · 2 "
            "physical disk(s)");
  EXPECT_EQ(inventory["metrics"].size(), 14u);
  EXPECT_EQ(metricOf(inventory, "Network adapters"), "2");
  EXPECT_EQ(metricOf(inventory, "Audio endpoints"), "3");
  EXPECT_EQ(metricOf(inventory, "Monitor"), "LEN LP140WU1");
  EXPECT_EQ(state["report"]["system"]["hostname"], "LAPTOP-7QK2M");
  EXPECT_EQ(state["report"]["hostname"], "LAPTOP-7QK2M");
  EXPECT_EQ(state["report"]["os"], "Microsoft Windows 11 Pro");

  // The processor stage's sensor readings (67.1 °C) feed the power stage.
  const auto& power = stageOf(state, "power");
  EXPECT_EQ(power["status"], "done");
  EXPECT_EQ(power["summary"], "Battery 80% · health 72% · 67°C");
  EXPECT_EQ(metricOf(power, "AC"), "No");
  EXPECT_EQ(metricOf(power, "Design capacity"), "57.0");
  EXPECT_EQ(metricOf(power, "Full charge"), "41.2");
  EXPECT_EQ(metricOf(power, "Battery health"), "72%");
  EXPECT_GT(power["score"].get<int>(), 0);

  const auto& security = stageOf(state, "security");
  EXPECT_EQ(security["status"], "done");
  EXPECT_EQ(security["score"], 95);
  EXPECT_EQ(security["summary"],
            "Secure Boot On · TPM Present, ready=True · firewall Domain=True, Private=True, "
            "Public=True");
  // Windows' own words, as they were: labels, descriptions, progress texts and findings.
  EXPECT_EQ(security["description"],
            "Secure Boot, TPM, Defender, firewall, encryption, pending reboot and updates");
  EXPECT_NE(metricOf(security, "Defender"), "(none)");
  EXPECT_NE(metricOf(security, "BitLocker"), "(none)");

  const auto& stability = stageOf(state, "stability");
  EXPECT_EQ(stability["status"], "done");
  EXPECT_EQ(stability["score"], 69);
  EXPECT_EQ(stability["description"],
            "WHEA, disk, bugcheck and critical system events from the last seven days");
  EXPECT_EQ(stability["summary"], "2 critical event(s), 1 WHEA, 0 disk error(s)");
  EXPECT_EQ(metricOf(stability, "WHEA"), "1");
  EXPECT_EQ(metricOf(stability, "Bugchecks"), "0");
  EXPECT_EQ(stability["findings"][0],
            (nlohmann::json{{"severity", "critical"},
                            {"title", "Hardware errors in the system log"},
                            {"detail", "1 WHEA or machine-check event(s) were recorded."},
                            {"fix",
                             "Update firmware and drivers; if the errors continue, test "
                             "RAM and the CPU cooling."}}));
  EXPECT_EQ(metricOf(stability, "Event"), "Service Control Manager: 7");
  std::vector<std::string> log;
  for (const auto& entry : state["log"]) log.push_back(entry["message"].get<std::string>());
  EXPECT_NE(std::find(log.begin(), log.end(), "Running the Windows Direct3D assessment"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Checking Secure Boot, TPM, Defender, firewall and encryption"),
            log.end());

  // Nothing answers the network stage on loopback; its host to resolve came from the
  // environment.
  const auto& network = stageOf(state, "network");
  EXPECT_EQ(network["status"], "done");
  EXPECT_EQ(network["score"], 15);
  EXPECT_EQ(metricOf(network, "DNS"), "ok");
  EXPECT_EQ(network["findings"][0]["title"], "Internet throughput could not be measured");

  // No page is open: the browser-fed stages wait out their limits and say so, and winsat is
  // not on this machine.
  const auto& gpu = stageOf(state, "gpu");
  EXPECT_EQ(gpu["status"], "skipped");
  EXPECT_EQ(gpu["summary"], "Intel(R) Iris(R) Xe Graphics · browser GPU test did not report");
  EXPECT_EQ(metricOf(gpu, "Native test"), "winsat d3d unavailable or timed out");
  const auto& display = stageOf(state, "display");
  EXPECT_EQ(display["status"], "done");
  EXPECT_EQ(display["score"], 50);
  EXPECT_EQ(metricOf(display, "Monitor"), "LEN LP140WU1");
  const auto& audio = stageOf(state, "audio");
  EXPECT_EQ(audio["status"], "skipped");
  EXPECT_EQ(audio["summary"], "3 audio endpoint(s) found; no channel response recorded");

  EXPECT_TRUE(std::filesystem::exists(state["reportPath"].get<std::string>()));
  EXPECT_TRUE(scan.stop());
}

TEST(AgentSignal, FullScanOfALaptopThroughRealPowerShell) {
  if (!RealPowerShell::available())
    GTEST_SKIP() << "TARVO_PWSH does not name a pwsh program; scripts/test sets it where dotnet "
                    "can install PowerShell 7";
  RealPowerShell ps;  // the laptop of testing/pwsh_mocks.ps1
  ProgramScan scan("tarvo-agent-pwsh-scan-test");
  // About thirty PowerShell starts of two to three seconds each.
  nlohmann::json state = scan.run("/api/start", 400s);
  ASSERT_EQ(state["status"], "done") << state.dump();

  const auto& inventory = stageOf(state, "inventory");
  EXPECT_EQ(inventory["score"], 100) << inventory["summary"];
  EXPECT_EQ(inventory["summary"],
            "TARVO-T14S · 12th Gen Intel(R) Core(TM) i7-1260P · 15.9 GB RAM · 1 physical disk(s)");
  EXPECT_EQ(metricOf(inventory, "Cores / threads"), "12 / 16");
  EXPECT_EQ(metricOf(inventory, "Monitor"), "LG HDR 4K");

  const auto& power = stageOf(state, "power");
  EXPECT_EQ(power["summary"], "Battery 76% · health 90% · 40°C");
  EXPECT_EQ(metricOf(power, "Battery health"), "90%");

  const auto& security = stageOf(state, "security");
  EXPECT_EQ(security["score"], 90);
  EXPECT_EQ(security["findings"][0]["title"], "A reboot is pending");

  const auto& stability = stageOf(state, "stability");
  EXPECT_EQ(stability["score"], 0);
  EXPECT_EQ(stability["summary"], "2 critical event(s), 5 WHEA, 4 disk error(s)");
  EXPECT_EQ(stability["findings"].size(), 3u);
  EXPECT_EQ(stability["metrics"].size(), 10u);

  EXPECT_TRUE(scan.stop());
}

TEST(AgentSignal, TargetedScanOfTheMeasuredStagesThroughTheProgram) {
  // The real processor, memory and storage stages with small sizes; the report goes to a
  // folder of the test's own.
  ProgramScan scan("tarvo-agent-scan-test");
  nlohmann::json state = scan.run("/api/start?tests=storage,memory,cpu", 120s);
  ASSERT_EQ(state["status"], "done") << state.dump();
  for (const auto& stage : state["stages"]) {
    std::string key = stage["key"].get<std::string>();
    bool measured = key == "cpu" || key == "memory" || key == "storage";
    if (measured) {
      EXPECT_EQ(stage["status"], "done") << key << ": " << stage["summary"];
      EXPECT_GT(stage["score"].get<int>(), 0) << key;
    } else if (key != "inventory") {
      EXPECT_EQ(stage["status"], "skipped") << key;
    }
  }
  const auto& metrics = [&](int i) -> const nlohmann::json& {
    return state["stages"][i]["metrics"];
  };
  EXPECT_GT(std::stod(metrics(1)[0]["value"].get<std::string>()), 0) << "single-core Mops/s";
  EXPECT_EQ(metrics(2)[2]["value"], "32 MB") << "memory buffer";
  EXPECT_EQ(metrics(3)[4]["value"], "32 MB") << "storage test file";
  EXPECT_EQ(state["report"]["environment"]["tests"],
            nlohmann::json::array({"cpu", "memory", "storage"}));
  EXPECT_TRUE(std::filesystem::exists(state["reportPath"].get<std::string>()));

  // Nothing of the storage test is left in the temporary folder.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("tarvo-deep-scan-")) << entry.path();

  EXPECT_TRUE(scan.stop());
}

TEST(AgentSignal, TargetedScanThroughTheLinuxProbesReadsThisMachine) {
  // The probe-fed stages of this very machine, read from its kernel files and tools: the
  // readings differ from machine to machine, so only their shape and honesty are checked.
  ProgramScan scan("tarvo-agent-linux-scan-test");
  scan.agent.probes = "linux";
  nlohmann::json state =
      scan.run("/api/start?tests=inventory,storage,network,power,security,stability", 120s);
  ASSERT_EQ(state["status"], "done") << state.dump();

  const auto& system = state["report"]["system"];
  ASSERT_TRUE(system.is_object()) << state["report"].dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : system.items()) keys.push_back(key);
  // The report writes dictionaries in byte order of their keys.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "adapters",    "arch",   "availableMb", "battery",       "bios",
                      "build",       "cores",  "cpu",         "disks",         "gpus",
                      "hostname",    "kernel", "machine",     "maxMhz",        "monitors",
                      "motherboard", "os",     "ramGb",       "ramModules",    "socket",
                      "threads",     "uptime", "version",     "virtualMachine"}));
  EXPECT_EQ(stageOf(state, "inventory")["status"], "done") << system.dump();
  EXPECT_GT(system["threads"].get<double>(), 0);
  EXPECT_GT(system["ramGb"].get<double>(), 0);
  EXPECT_FALSE(system["os"].get<std::string>().empty());

  for (const char* key : {"storage", "network", "power", "security"})
    EXPECT_EQ(stageOf(state, key)["status"], "done") << key << ": " << stageOf(state, key).dump();
  // A journal the agent could not read says so, rather than passing for a quiet week.
  const auto& stability = stageOf(state, "stability");
  if (stability["status"] != "done") {
    EXPECT_NE(stability.dump().find("journal"), std::string::npos);
  }

  // Nothing anywhere speaks of a PowerShell query that was never made.
  std::string all = state.dump();
  EXPECT_EQ(all.find("PowerShell"), std::string::npos);
  EXPECT_EQ(all.find("powershell"), std::string::npos);
  EXPECT_TRUE(scan.stop());
}

// Reads a whole file; "" when it cannot be read.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AgentSignal, FullScanThroughTheLinuxProbesSpeaksOfLinuxAndInventsNoFigure) {
  // Every stage of this very machine through its kernel files and tools, the page's three
  // results posted as a page would while the scan runs; nothing answers the network stage.
  ProgramScan scan("tarvo-agent-linux-full-scan-test");
  scan.agent.probes = "linux";
  scan.afterStart = [](uint16_t port) {
    const std::string json = "Content-Type: application/json\r\n";
    testing::request(port, "POST", "/api/gpu", json,
                     R"({"fps":58.2,"presentFps":58,"frames":175,"seconds":3.0,)"
                     R"("wallSeconds":3.1,"frameMs":17.2,"renderer":"ANGLE","vendor":"Google",)"
                     R"("jitterMs":1.5,"p95Ms":19,"width":1280,"height":720,)"
                     R"("shaderIterations":64,"drawCalls":175,"visibility":"visible",)"
                     R"("confidence":"high"})");
    testing::request(port, "POST", "/api/display", json,
                     R"({"width":1280,"height":720,"pixelRatio":1,"refreshHz":60,"fps":59.8,)"
                     R"("jitterMs":1.1,"colorDepth":24,"measured":true,"visibility":"visible"})");
    testing::request(port, "POST", "/api/audio", json, R"({"heard":"both"})");
  };
  nlohmann::json state = scan.run("/api/start", 180s);
  ASSERT_EQ(state["status"], "done") << state.dump();
  ASSERT_TRUE(state["reportPath"].is_string());
  const std::string report = fileText(state["reportPath"].get<std::string>());
  ASSERT_FALSE(report.empty());

  // The State (its log and report included) and the saved report speak only of this platform.
  const std::string live = state.dump();
  for (const char* foreign :
       {"Windows", "Defender", "BitLocker", "WHEA", "PowerShell", "Direct3D", "bugcheck"}) {
    EXPECT_EQ(live.find(foreign), std::string::npos) << foreign;
    EXPECT_EQ(report.find(foreign), std::string::npos) << foreign;
  }
  EXPECT_EQ(stageOf(state, "stability")["description"],
            "Machine-check, disk, kernel-panic and critical system events from the last seven "
            "days");
  EXPECT_EQ(metricOf(stageOf(state, "security"), "Antivirus"), "not applicable");

  // No reading of the machine shows as a measured 0 or an empty field, and no composed text
  // has an empty part: whatever this machine lacks reads "not reported".
  const std::regex zeroReading(R"(^0(\.0+)? ?(MB|Hz|Wh|ms|°C)$|^0?x0?$)");
  const std::regex strayJoin(R"(^\s*·|·\s*$|·\s+·)");
  for (const auto& stage : state["report"]["stages"]) {
    const std::string key = stage["key"].get<std::string>();
    EXPECT_FALSE(std::regex_search(stage["summary"].get<std::string>(), strayJoin))
        << key << ": " << stage["summary"];
    for (const auto& m : stage["metrics"]) {
      std::string value = m["value"].get<std::string>(), unit = m.value("unit", "");
      EXPECT_FALSE(value.empty()) << key << " " << m.dump();
      EXPECT_FALSE(std::regex_search(value + (unit.empty() ? "" : " " + unit), zeroReading))
          << key << " " << m.dump();
      EXPECT_FALSE(std::regex_search(value, strayJoin)) << key << " " << m.dump();
    }
  }
  for (const auto& entry : state["log"])
    EXPECT_FALSE(std::regex_search(entry["message"].get<std::string>(), strayJoin)) << entry;
  const auto& network = stageOf(state, "network");
  EXPECT_EQ(metricOf(network, "Latency"), "not reported");
  EXPECT_EQ(metricOf(network, "Download"), "not reported");
  EXPECT_TRUE(scan.stop());
}

TEST(AgentSignal, UnknownProbeSetIsRefusedAtStart) {
  std::string program = TARVO_AGENT_PATH;
  std::vector<std::string> args = {program, "-addr", "127.0.0.1:1", "-no-open"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int e[2];
  ASSERT_EQ(pipe(e), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, e[1], 2);
  posix_spawn_file_actions_addclose(&actions, e[0]);
  setenv("TARVO_PROBES", "wmi", 1);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  unsetenv("TARVO_PROBES");
  posix_spawn_file_actions_destroy(&actions);
  close(e[1]);
  ASSERT_EQ(spawned, 0);
  EXPECT_EQ(drain(e[0]), "TARVO_PROBES must be \"powershell\" or \"linux\", not \"wmi\"\n");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

}  // namespace
}  // namespace tarvo
