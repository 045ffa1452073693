#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/test_process.h"
#include "testing/test_support.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lets one expectation hold whether the child ended its lines with \n or \r\n.
std::string withoutCarriageReturns(std::string s) {
  std::erase(s, '\r');
  return s;
}

// Reads the process ids a stand-in wrote, waiting a little for the file to appear.
std::vector<long long> readPids(const std::filesystem::path& file) {
  // The file is reopened on each pass, and the first pass that finds a number returns. A file
  // caught between two writes can therefore give fewer ids than it ends up with. After 10 s
  // without any the result is empty, so callers check the size before indexing.
  for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    std::ifstream in(file);
    std::vector<long long> pids;
    for (long long pid; in >> pid;) pids.push_back(pid);
    if (!pids.empty()) return pids;
  }
  return {};
}

// Polls because a killed process may take a moment to disappear. False means it was still running
// after about 5 s.
bool endsSoon(long long pid) {
  for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(50ms))
    if (!processRunning(pid)) return true;
  return false;
}

TEST(QuoteWindowsArgs, WritesEachArgumentSoWindowsParsingGivesItBack) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  for (const auto& [args, want] : {
           Case{{"plain", "-Command"}, R"(plain -Command)"},
           Case{{""}, R"("")"},
           Case{{"a", "", "b"}, R"(a "" b)"},
           Case{{"two words"}, R"("two words")"},
           Case{{"tab\there"}, "\"tab\there\""},
           Case{{R"(say "hi")"}, R"("say \"hi\"")"},
           Case{{R"(a"b)"}, R"(a\"b)"},
           Case{{R"(C:\dir\)"}, R"(C:\dir\)"},
           Case{{R"(C:\my dir\)"}, R"("C:\my dir\\")"},
           Case{{R"(a\"b)"}, R"(a\\\"b)"},
           Case{{R"(a\\"b c)"}, R"("a\\\\\"b c")"},
           Case{{"line one\nline two"}, "\"line one\nline two\""},
           Case{{"no\nblank"}, "no\nblank"},
       })
    EXPECT_EQ(quoteWindowsArgs(args), want) << nlohmann::json(args).dump();
}

// Under wine this goes through CreateProcessW and the child's own command-line parsing; natively
// it shows that arguments reach the child unchanged.
TEST(RunProcess, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {
      "",
      "plain",
      "two words",
      "tab\tinside",
      R"(embedded "quotes" here)",
      R"(")",
      R"(trailing\)",
      R"(trailing two\\)",
      R"(spaced trailing\ )",
      R"(spaced and trailing\)",
      R"(backslash before quote\" x)",
      R"(\\"two before)",
      "$ProgressPreference='SilentlyContinue'; Get-CimInstance Win32_OperatingSystem |\n"
      "  Select-Object Caption, \"Version\" |\n  ConvertTo-Json -Compress\n",
      "ünïcødé ✓",
  };
  ProcessOutput run = runProcess(30s, printArgvProgram().string(), args);
  ASSERT_FALSE(run.error) << run.error->message;
  // With exceptions off, bad JSON gives a discarded value, so the next check fails and shows the
  // raw output.
  auto got = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(got.is_array()) << run.output;
  ASSERT_EQ(got.size(), args.size()) << run.output;
  for (size_t i = 0; i < args.size(); ++i)
    EXPECT_EQ(got[i].get<std::string>(), args[i]) << "argument " << i;
}

TEST(RunProcess, TimeOutKillsTheChildAndWhatItStarted) {
  FakePowerShell fake;
  auto pidFile = fake.scratch() / "pids";
  // Both processes sleep for 60 s, far beyond the 1 s limit and the 5 s that endsSoon waits, so
  // they can only be gone in time if the time-out killed them.
  fake.addFixture("sleeper", "match: sleep-with-child\nspawn: grandchild-sleeps\npidfile: " +
                                 pidFile.string() + "\nsleep: 60\n---\nnever printed\n");
  fake.addFixture("grandchild", "match: grandchild-sleeps\nsleep: 60\n");

  auto start = Clock::now();
  ProcessOutput run = runProcess(1s, "powershell.exe", {"-Command", "sleep-with-child"});
  auto took = Clock::now() - start;

  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->message, "powershell.exe timed out");
  EXPECT_EQ(run.output, "");
  // A call that waited for the pipe to be closed by a surviving grandchild would take about 60 s.
  EXPECT_LT(took, 5s);
  // The stand-in wrote its own id and its child's; the child shared the output pipe.
  auto pids = readPids(pidFile);
  ASSERT_EQ(pids.size(), 2u) << "the stand-in did not start its child";
  EXPECT_TRUE(endsSoon(pids[0])) << "child " << pids[0] << " still runs";
  EXPECT_TRUE(endsSoon(pids[1])) << "grandchild " << pids[1] << " still runs";
}

TEST(RunProcess, StopRunningChildrenEndsAWaitingCallAndEverythingItStarted) {
  FakePowerShell fake;
  auto pidFile = fake.scratch() / "pids";
  fake.addFixture("sleeper", "match: sleep-with-child\nspawn: grandchild-sleeps\npidfile: " +
                                 pidFile.string() + "\nsleep: 60\n---\nnever printed\n");
  fake.addFixture("grandchild", "match: grandchild-sleeps\nsleep: 60\n");

  // Written by the caller thread and read only after the join, so it needs no lock.
  ProcessOutput run;
  std::thread caller([&] {
    run = runProcess(60s, "powershell.exe", {"-Command", "sleep-with-child"});
  });
  // Waits for both ids, so the stop comes when the call has a child to end and the grandchild
  // exists. A stop sent too early would find nothing to kill, and the call would run on to its 60
  // s limit.
  for (auto until = Clock::now() + 20s; readPids(pidFile).size() < 2 && Clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  auto pids = readPids(pidFile);
  stopRunningChildren();
  // Must come before the assertions: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the program.
  caller.join();

  ASSERT_EQ(pids.size(), 2u) << "the stand-in did not start its child";
  ASSERT_TRUE(run.error) << "a call whose child was killed reports a failure";
  // On Windows the job is terminated with code 1, which streamProcess reports as an exit status
  // and not as a time-out.
  EXPECT_NE(run.error->message, "powershell.exe timed out") << "it ran to its own limit";
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(endsSoon(pids[0])) << "child " << pids[0] << " still runs";
  EXPECT_TRUE(endsSoon(pids[1])) << "grandchild " << pids[1] << " still runs";
  // With nothing running, it does nothing.
  stopRunningChildren();
}

// A pipe whose write end any child could inherit, were the runner to let it.
class InheritablePipe {
 public:
  InheritablePipe() {
#ifdef _WIN32
    // TRUE makes both ends inheritable.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    CreatePipe(&read_, &write_, &inherit, 0);
#else
    int fds[2] = {-1, -1};
    // Plain pipe() leaves close-on-exec unset, so the descriptors would survive into a started
    // program. If it fails, both members keep kNone.
    if (::pipe(fds) == 0) read_ = fds[0], write_ = fds[1];
#endif
  }
  ~InheritablePipe() {
    closeWriteEnd();
    close(read_);
  }
  // Leaves kNone behind, so the destructor's second call does nothing and cannot close a handle
  // value that has since been reused.
  void closeWriteEnd() { close(std::exchange(write_, kNone)); }
  // Blocks until every holder of the write end has closed it.
  void waitForEnd() {
    char buf[64];
#ifdef _WIN32
    DWORD got = 0;
    while (ReadFile(read_, buf, sizeof buf, &got, nullptr)) {
    }
#else
    // Nothing is written to this pipe, so read blocks until the last write end closes and then
    // returns 0.
    while (::read(read_, buf, sizeof buf) > 0) {
    }
#endif
  }

 private:
#ifdef _WIN32
  using Native = HANDLE;
  static constexpr HANDLE kNone = nullptr;
  static void close(HANDLE h) {
    if (h) CloseHandle(h);
  }
#else
  using Native = int;
  // Zero is a valid descriptor, so the empty value has to be negative.
  static constexpr int kNone = -1;
  static void close(int fd) {
    if (fd >= 0) ::close(fd);
  }
#endif
  Native read_ = kNone, write_ = kNone;
};

TEST(RunProcess, TheChildInheritsNoOtherHandles) {
  FakePowerShell fake;
  auto pidFile = fake.scratch() / "pids";
  fake.addFixture("sleeper", "match: sleep-a-while\npidfile: " + pidFile.string() + "\nsleep: 3\n");
  InheritablePipe pipe;
  // The pipe exists before this thread starts the child, so there is something to inherit. The id
  // file then shows that the child is up before the test closes its own write end.
  std::thread run([] { (void)runProcess(30s, "powershell.exe", {"-Command", "sleep-a-while"}); });
  auto pids = readPids(pidFile);
  pipe.closeWriteEnd();
  pipe.waitForEnd();
  // Had the child inherited the write end, the pipe would have ended only with the child.
  bool childRuns = !pids.empty() && processRunning(pids[0]);
  // The child's state is sampled before this join, since the call returns only after the 3 s sleep
  // is over.
  run.join();
  ASSERT_EQ(pids.size(), 1u) << "the stand-in did not start";
  EXPECT_TRUE(childRuns);
}

TEST(RunProcess, KeepsTheOutputOfAFailedExit) {
  FakePowerShell fake;
  fake.addFixture("fails", "match: fail-please\nexit: 3\n---\n  partial result \r\n\n");
  ProcessOutput run = runProcess(30s, "powershell.exe", {"-Command", "fail-please"});
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->message, "exit status 3");
  // The output is trimmed at both ends: the two leading spaces and the trailing blank, \r and line
  // breaks are gone.
  EXPECT_EQ(run.output, "partial result");
}

TEST(RunProcess, StandardErrorAndOutputShareOnePipeInOrder) {
  FakePowerShell fake;
  fake.addFixture("both", "match: both-streams\nstderr: first on stderr\n---\nthen stdout\n");
  // The name has no extension here, so on Windows lookPath tries the PATHEXT endings.
  ProcessOutput run = runProcess(30s, "powershell", {"-Command", "both-streams"});
  ASSERT_FALSE(run.error) << run.error->message;
  EXPECT_EQ(withoutCarriageReturns(run.output), "first on stderr\nthen stdout");
}

TEST(RunProcess, CapturesLargeOutputWhole) {
  FakePowerShell fake;
  std::string body;
  // Running numbers make a lost, repeated or swapped piece visible. On Windows 3 MB is far more
  // than the reader's queue holds (4 pieces of at most 64 KiB), so the reader has to wait for the
  // caller along the way.
  for (int i = 0; body.size() < 3'000'000; ++i) body += std::to_string(i) + ",";
  fake.addFixture("large", "match: large-output\n---\n" + body);
  ProcessOutput run = runProcess(60s, "powershell.exe", {"-Command", "large-output"});
  ASSERT_FALSE(run.error) << run.error->message;
  EXPECT_EQ(run.output.size(), body.size());
  // A plain truth check keeps a failure from printing both 3 MB strings.
  EXPECT_TRUE(run.output == body);
}

TEST(RunProcess, StandardInputIsTheNullDevice) {
  FakePowerShell fake;
  // The null device ends at once, so the echo is empty. An inherited input could leave the child
  // waiting for the limit.
  fake.addFixture("stdin", "match: read-stdin\necho: stdin\n");
  ProcessOutput run = runProcess(30s, "powershell.exe", {"-Command", "read-stdin"});
  ASSERT_FALSE(run.error) << run.error->message;
  EXPECT_EQ(run.output, "");
}

TEST(RunProcess, AMissingProgramIsAStartError) {
  auto start = Clock::now();
  ProcessOutput run = runProcess(30s, "tarvo-no-such-program", {"x"});
  ASSERT_TRUE(run.error);
  // On Windows lookPath fails before a pipe or process is made, and its message quotes the name.
  EXPECT_NE(run.error->message.find("tarvo-no-such-program"), std::string::npos)
      << run.error->message;
  EXPECT_EQ(run.output, "");
  EXPECT_LT(Clock::now() - start, 10s);
}

// What a line reader received: each line, with "<cut>" after a line that was too long.
struct Lines {
  std::vector<std::string> got;
  // The returned callback holds this object's address, so the object must outlive it. Every
  // callback appends to the same list, which allows a fresh one for each call.
  OutputLines sink() {
    return [this](std::string_view line, bool cut) {
      got.push_back(std::string(line) + (cut ? "<cut>" : ""));
    };
  }
};

TEST(LineSplitter, CutsPiecesIntoBoundedLines) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"lines across pieces", {"ab", "c\nd", "e\n\nf"}, {"abc", "de", "", "f"}},
      {"a carriage return stays", {"a\r\n"}, {"a\r"}},
      {"exactly the maximum", {"12345\n"}, {"12345"}},
      {"one over: the first bytes only", {"123456\nnext\n"}, {"12345<cut>", "next"}},
      {"a long line spread over pieces", {"12", "34", "56789", "0\nok"}, {"12345<cut>", "ok"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    // The limit of 5 leaves out the line break: 12345 passes whole, while 123456 gives its first 5
    // bytes marked as cut, and the rest is dropped up to the next break.
    LineSplitter splitter(5);
    Lines lines;
    for (const auto& chunk : c.chunks) splitter.feed(chunk, lines.sink());
    // Hands over a last line without a break, such as f in the first case. Input that ended on a
    // break adds no empty line.
    splitter.finish(lines.sink());
    EXPECT_EQ(lines.got, c.want) << c.what;
  }
}

TEST(StreamProcess, HandsOverEveryLineAsItArrives) {
  FakePowerShell fake;
  const std::string longLine(100'000, 'x');
  std::string body;
  for (int i = 0; i < 20'000; ++i) body += "line " + std::to_string(i) + "\n";
  body += longLine + "\nlast without a break";
  fake.addFixture("lines", "match: many-lines\nexit: 4\n---\n" + body);

  Lines lines;
  ProcessEnd end =
      streamProcessLines(60s, "powershell.exe", {"-Command", "many-lines"}, 65536, lines.sink());
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.error->message, "exit status 4");
  EXPECT_FALSE(end.timedOut);
  // 20,000 numbered lines, the long one and the unfinished last one make 20,002, all delivered
  // despite the failing exit.
  ASSERT_EQ(lines.got.size(), 20'002u);
  EXPECT_EQ(withoutCarriageReturns(lines.got[19'999]), "line 19999");
  EXPECT_EQ(lines.got[20'000], longLine.substr(0, 65536) + "<cut>");
  EXPECT_EQ(lines.got[20'001], "last without a break");
}

TEST(StreamProcess, ATimeOutKeepsWhatArrivedBeforeIt) {
  FakePowerShell fake;
  // Both lines are written before the sleep, so they arrive well within the limit.
  fake.addFixture("slow", "match: print-then-hang\nstderr: first\nstderr: second\nsleep: 60\n");
  Lines lines;
  auto start = Clock::now();
  ProcessEnd end =
      streamProcessLines(1s, "powershell.exe", {"-Command", "print-then-hang"}, 1024, lines.sink());
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(end.timedOut);
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.error->message, "powershell.exe timed out");
  for (auto& line : lines.got) line = withoutCarriageReturns(line);
  EXPECT_EQ(lines.got, (std::vector<std::string>{"first", "second"}));
}

TEST(StartDetached, StartsTheProgramAndDoesNotWait) {
  FakePowerShell fake;
  auto pidFile = fake.scratch() / "detached";
  fake.addFixture("detached",
                  "match: detached-start\npidfile: " + pidFile.string() + "\nsleep: 1\n");
  auto start = Clock::now();
  startDetached("powershell.exe", {"-Command", "detached-start"});
  // The program sleeps for 1 s, so a call that waited for it would break this bound.
  EXPECT_LT(Clock::now() - start, 1s);
  auto pids = readPids(pidFile);
  ASSERT_EQ(pids.size(), 1u) << "the program did not start";
  EXPECT_TRUE(endsSoon(pids[0]));
  startDetached("tarvo-no-such-program", {});  // ignored
}

TEST(Environment, SetsReadsAndRemovesVariables) {
  ASSERT_TRUE(setEnvironmentVariable("TARVO_TEST_VARIABLE", "value with ü"));
  EXPECT_EQ(environmentVariable("TARVO_TEST_VARIABLE"), "value with ü");
  // No value removes the variable, and reading it then gives nullopt.
  ASSERT_TRUE(setEnvironmentVariable("TARVO_TEST_VARIABLE", std::nullopt));
  EXPECT_EQ(environmentVariable("TARVO_TEST_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace tarvo
