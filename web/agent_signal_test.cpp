// The agent program stopped by a signal while a page holds an event stream open (POSIX: the
// test sends SIGINT itself).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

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

TEST(AgentSignal, InterruptWithAnOpenStreamExitsCleanly) {
  // A free port: taken from the system, then given back for the agent.
  uint16_t port;
  {
    testing::TestSite probe;
    port = static_cast<uint16_t>(std::stoi(probe.base().substr(17)));
  }
  const std::string addr = "127.0.0.1:" + std::to_string(port);

  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::string program = TARVO_AGENT_PATH;
  std::vector<std::string> args = {program, "-addr", addr, "-no-open"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);

  // Wait until it serves, then hold an event stream open.
  bool up = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !up && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms))
    up = testing::request(port, "GET", "/healthz").status == 200;
  ASSERT_TRUE(up);
  EXPECT_EQ(testing::request(port, "GET", "/").body, embeddedPage());
  testing::Client stream(port);
  stream.send("GET /api/events HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
  ASSERT_TRUE(stream.readUntil("data: {"));

  auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = -1;
  while (std::chrono::steady_clock::now() - sent < 6s) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(20ms);
  }
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the agent did not stop within 6 s";
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(stream.waitClosed(1s));

  EXPECT_EQ(drain(out[0]),
            "\n  Tarvo Deep Scan Linux amd64\n"
            "  UI:    http://" +
                addr +
                "/\n"
                "  Admin: false\n"
                "  Note: run as administrator for SMART, temperature and full event-log detail.\n"
                "  Close this window or press Ctrl+C to stop.\n\n");
  EXPECT_EQ(drain(err[0]), "");
}

}  // namespace
}  // namespace tarvo
