// Black-box tests of the agent program itself: its options and its start-up paths.

#include <gtest/gtest.h>

#include "base/text_format.h"
#include "engine/options.h"
#include "platform/process.h"
#include "web/embedded.h"
#include "web/test_http.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

const std::string kAgent = TARVO_AGENT_PATH;

// Runs the agent to its end. Windows' console streams write line ends as CR LF; the texts are
// compared with plain line feeds.
ProcessOutput runAgent(const std::vector<std::string>& args) {
  ProcessOutput out = runProcess(60s, kAgent, args);
  std::erase(out.output, '\r');
  return out;
}

TEST(Agent, HelpPrintsTheListing) {
  for (const char* arg : {"-h", "--help"}) {
    ProcessOutput out = runAgent({arg});
    EXPECT_FALSE(out.error) << out.error->message;
    EXPECT_EQ(out.output, trimSpace(usageText(kAgent, std::string(buildSite()))));
  }
}

TEST(Agent, BadOptionsEndWithStatusTwoBeforeBinding) {
  // The address is taken: an agent that got as far as binding would say "already running"
  // and end with status 0.
  testing::TestSite holder;
  std::string addr = holder.base().substr(7);
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const Case cases[] = {
      {{"-addr", addr, "-memory-mb=abc"}, "invalid value \"abc\" for flag -memory-mb: parse error"},
      {{"-addr", addr, "-no-open", "-bogus"}, "flag provided but not defined: -bogus"},
  };
  for (const auto& c : cases) {
    ProcessOutput out = runAgent(c.args);
    ASSERT_TRUE(out.error) << c.problem;
    EXPECT_EQ(out.error->message, "exit status 2");
    EXPECT_EQ(out.output,
              c.problem + "\n" + trimSpace(usageText(kAgent, std::string(buildSite()))));
  }
}

TEST(Agent, AddressesOffLoopbackAreRefused) {
  const std::string usage = trimSpace(usageText(kAgent, std::string(buildSite())));
  for (std::string addr :
       {"0.0.0.0:80", ":99999", "192.0.2.1:12399", ":12399", "[::]:12399", "127.0.0.1:65536"}) {
    ProcessOutput out = runAgent({"-addr", addr, "-no-open"});
    ASSERT_TRUE(out.error) << addr;
    EXPECT_EQ(out.error->message, "exit status 2") << addr;
    EXPECT_EQ(out.output, "invalid value \"" + addr +
                              "\" for flag -addr: must be a loopback address (127.0.0.1, [::1] or "
                              "localhost) with a port from 0 to 65535\n" +
                              usage);
  }
}

TEST(Agent, SecondStartOnATakenAddress) {
  testing::TestSite holder;
  std::string addr = holder.base().substr(7);
  ProcessOutput out = runAgent({"-addr", addr, "-no-open"});
  EXPECT_FALSE(out.error) << out.error->message;
  EXPECT_EQ(out.output, "Tarvo Deep Scan is already running at http://" + addr + "/");
}

}  // namespace
}  // namespace tarvo
