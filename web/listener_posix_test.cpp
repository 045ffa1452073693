// What the server's start-up does to the process on POSIX systems.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "engine/app.h"
#include "web/server.h"

namespace tarvo {
namespace {

// Many systems start programs with a soft limit of 1024 descriptors, far below the hard one;
// the connection cap, not that default, must decide how many clients the server holds.
TEST(ListenerStartUp, RaisesTheOpenFileLimitToTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= 256)
    GTEST_SKIP() << "the hard limit (" << original.rlim_max << ") leaves nothing to raise";
  rlimit lowered = original;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  App app(AppConfig{});
  auto server = HttpServer::listen("127.0.0.1:0", app, {});
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  setrlimit(RLIMIT_NOFILE, &original);
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_EQ(now.rlim_cur, original.rlim_max);
}

}  // namespace
}  // namespace tarvo
