/*
 * Checks the buffer sizing, the scoring, the sweeps, the index table and the whole stage. The
 * first groups call the functions directly with fixed inputs; the stage tests go through
 * stageMemory with the options from quick(), then replace the allocator or hook afterWrite to
 * cause a fault or a stop at a known point. Stage runs are timed by the real clock, so they check
 * counts, messages and errors and leave the measured rates alone.
 */
#include "stages/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "stages/memory_sweep.h"
#include "stages/stage_testing.h"

namespace tarvo {
namespace {

TEST(MemoryBufferMB, LimitsToFreeMemoryAndClamps) {
  struct Case {
    int64_t requested;
    double available;
    int64_t want;
  };
  for (auto c : {
           Case{256, 400, 180},  // 256 > 220: 45 % of 400
           Case{256, 600, 256},  // 256 <= 330
           Case{256, 50, 32},    // 22.5 → 22, raised to the floor
           Case{4096, 1e6, 1024},
           Case{0, 1e6, 32},
           Case{-5, 0, 32},
           Case{256, 0, 256},  // unknown free memory: no limit
           Case{2048, 0, 1024},
       }) {
    EXPECT_EQ(memoryBufferMB(c.requested, c.available), c.want)
        << c.requested << " MB with " << c.available << " MB free";
  }
}

// installed and available stay 0, which stands for unknown; neither affects the score or the
// findings.
MemoryFigures figures(double bandwidth, double latency, int64_t errors) {
  MemoryFigures f;
  f.bufferMB = 256;
  f.bandwidth = bandwidth;
  f.latencyNs = latency;
  f.errors = errors;
  return f;
}

TEST(MemoryResult, ScoreAndFindings) {
  using Titles = std::vector<std::string>;
  const std::string failed = "Memory verification failed";
  const std::string slow = "Memory bandwidth is low";
  struct Case {
    double bandwidth, latency;
    int64_t errors;
    int64_t score;
    Titles findings;
  };
  for (const auto& c : {
           Case{3.0, 80, 0, 100, {}},      // 3.0 is not below 3.0
           Case{2.0, 40, 0, 100, {slow}},  // the latency ratio 200 % is capped
           Case{1.0, 160, 0, 50, {slow}},  // 50 × 70/100 + 50 × 30/100
           Case{8.0, 0, 0, 100, {}},       // latency floor of 1 ns
           Case{8.0, 60, 1, 0, {failed}},  // one changed byte zeroes the score
           Case{1.0, 60, 7, 0, {failed, slow}},
       }) {
    auto r = memoryResult(figures(c.bandwidth, c.latency, c.errors), windowsWords().memory);
    EXPECT_EQ(r.score, c.score) << c.bandwidth << " GB/s " << c.latency << " ns " << c.errors;
    EXPECT_EQ(titles(*r.findings), c.findings) << c.bandwidth << " GB/s " << c.errors;
  }
  auto r = memoryResult(figures(1.0, 60, 7), windowsWords().memory);
  // The error finding is pushed before the bandwidth one, so index 0 is the critical one when both
  // apply.
  EXPECT_EQ((*r.findings)[0].severity, "critical");
  EXPECT_EQ((*r.findings)[0].detail,
            "7 byte(s) changed after write. This is a strong signal of unstable RAM or a faulty "
            "memory path.");
}

TEST(MemoryResult, MetricsAndSummary) {
  // These values exercise the rounding: 6.24 prints as 6.2, 92.6 as 93 and 9876.4 as 9876, while
  // 16384 MB divided by 1024 gives 16.0 GB.
  MemoryFigures f = figures(6.24, 92.6, 0);
  f.installed = 16384;
  f.available = 9876.4;
  auto r = memoryResult(f, windowsWords().memory);
  EXPECT_EQ(r.status, "done");
  EXPECT_EQ(*r.metrics, (std::vector<Metric>{
                            metricUnit("Sequential bandwidth", "6.2", "GB/s"),
                            metricUnit("Random latency", "93", "ns/access"),
                            metric("Buffer", "256 MB"),
                            metric("Passes", "3"),
                            metric("Verification errors", "0"),
                            metricUnit("Installed RAM", "16.0", "GB"),
                            metricUnit("Available", "9876", "MB"),
                        }));
  EXPECT_EQ(r.summary, "6.2 GB/s sequential · 93 ns random · 0 verification error(s)");
}

TEST(MemorySweep, CountsEveryChangedByte) {
  std::vector<uint8_t> buf(1000);
  writeSweep(buf.data(), buf.size(), 1);
  EXPECT_EQ(buf[0], 24);  // 17 + 7
  EXPECT_EQ(buf[9], 47);  // (279 + 24) mod 256
  EXPECT_EQ(readSweep(buf.data(), buf.size(), 1), 0u);
  buf[777] ^= 0x10;
  buf[3] = patternByte(3, 1);  // rewritten with the right value: still fine
  EXPECT_EQ(readSweep(buf.data(), buf.size(), 1), 1u);
  // Each pass has its own pattern, so the previous pass's bytes never pass for it.
  writeSweep(buf.data(), buf.size(), 0);
  // The patterns of passes 0 and 2 differ by 17 × 2 = 34 modulo 256 at every offset, so no byte
  // can match and the count equals the size.
  EXPECT_EQ(readSweep(buf.data(), buf.size(), 2), buf.size());
}

TEST(MemorySweep, IndexTableIsAFixedPermutationAndTheWalkFollowsIt) {
  std::vector<uint32_t> a(1 << 16), b(1 << 16);
  shuffledIndexTable(a.data(), a.size(), 42);
  shuffledIndexTable(b.data(), b.size(), 42);
  EXPECT_EQ(a, b);
  std::vector<uint32_t> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint32_t> identity(a.size());
  std::iota(identity.begin(), identity.end(), 0u);
  EXPECT_EQ(sorted, identity);
  // Rules out a shuffle that leaves the table in order, which the sorted comparison alone would
  // accept.
  EXPECT_NE(a, identity);

  std::vector<uint32_t> cycle{2, 0, 3, 1};  // 0 → 2 → 3 → 1 → 0
  EXPECT_EQ(dependentWalk(cycle.data(), 0), 0u);
  EXPECT_EQ(dependentWalk(cycle.data(), 3), 1u);
  // Four steps lead back to 0, and two more go through 2 to 3.
  EXPECT_EQ(dependentWalk(cycle.data(), 6), 3u);
}

// Options for a short run whose buffer size does not depend on the host: 0 MB available lifts the
// free-memory limit, and the walk takes 100,000 steps in place of 5,000,000. allocate stays unset,
// so std::malloc supplies the memory.
MemoryStageOptions quick() {
  MemoryStageOptions o;
  o.words = windowsWords().memory;
  o.available = [] { return 0.0; };
  o.installed = [] { return 16384.0; };
  o.latencySteps = 100'000;
  return o;
}

TEST(StageMemory, SweepsTheBufferAndCountsAnInjectedFault) {
  AppConfig config;
  config.memoryMB = 8;  // raised to the 32 MB floor
  App app(config);
  MemoryStageOptions o = quick();
  std::vector<int> passes;
  o.afterWrite = [&](std::span<uint8_t> buffer, int pass) {
    passes.push_back(pass);
    EXPECT_EQ(buffer.size(), 32u * 1048576);
    // The flip falls between the write and the read of pass 1 only. Pass 2 overwrites the byte
    // with its own pattern, so the total stays 1.
    if (pass == 1) buffer[12345678] ^= 1;
  };
  auto r = stageMemory(app, std::stop_token{}, o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(passes, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(r->score, 0);
  // Positions follow the order in which memoryResult lists its metrics, so a metric inserted there
  // shifts the indexes used here.
  EXPECT_EQ((*r->metrics)[2].value, "32 MB");
  EXPECT_EQ((*r->metrics)[4].value, "1");
  EXPECT_EQ((*r->metrics)[5].value, "16.0");
  EXPECT_EQ((*r->metrics)[6].value, "not reported");  // the stand-in's available figure
  EXPECT_EQ((*r->findings)[0].title, "Memory verification failed");

  auto log = logMessages(app);
  // One message for the allocation, one after each of the three passes and one before the walk.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "Allocating 32 MB buffer");
  EXPECT_TRUE(log[1].starts_with("Pass 1/3 · ") && log[1].ends_with(" GB/s write + read"))
      << log[1];
  EXPECT_TRUE(log[3].starts_with("Pass 3/3 · ")) << log[3];
  EXPECT_EQ(log[4], "Random-access latency");
}

TEST(StageMemory, FailsCleanlyWithoutABufferOrWhenCancelled) {
  App app(AppConfig{});
  MemoryStageOptions o = quick();
  // The first allocation already fails, so the stage ends before any sweep. The 256 MB in the
  // message is the default config's request, left uncut because quick() reports 0 available.
  o.allocate = [](size_t) -> void* { return nullptr; };
  auto r = stageMemory(app, std::stop_token{}, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot allocate a 256 MB memory buffer");

  std::stop_source stop;
  stop.request_stop();
  // With the stop requested on entry the buffer is still allocated; the test ahead of pass 0 then
  // returns the error.
  r = stageMemory(app, stop.get_token(), quick());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "context canceled");
}

TEST(StageMemory, AStopDuringAPassEndsTheStageAfterTheSweepUnderWay) {
  // Each case stops the scan in the named pass, between its write and its read sweep.
  for (int stopIn : {0, 2}) {
    App app(AppConfig{});
    MemoryStageOptions o = quick();
    std::stop_source stop;
    std::vector<int> passes;
    o.afterWrite = [&](std::span<uint8_t>, int pass) {
      passes.push_back(pass);
      // measureMemory tests the token right after this hook, so the read sweep of the same pass is
      // skipped.
      if (pass == stopIn) stop.request_stop();
    };
    auto r = stageMemory(app, stop.get_token(), o);
    ASSERT_FALSE(r) << "stop in pass " << stopIn;
    EXPECT_EQ(r.error().message, "context canceled");
    EXPECT_EQ(passes.back(), stopIn) << "no later pass ran";
    // A pass reports progress after its read sweep, so a stop in pass 2 still allows the messages
    // for 1/3 and 2/3 but not the one for 3/3.
    for (const auto& message : logMessages(app)) {
      EXPECT_FALSE(message.starts_with("Pass " + std::to_string(stopIn + 1) + "/3"))
          << "the read sweep of the stopped pass ran";
      EXPECT_NE(message, "Random-access latency") << "the walk ran";
    }
  }
}

}  // namespace
}  // namespace tarvo
