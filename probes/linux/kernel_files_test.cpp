#include "probes/linux/kernel_files.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(KernelFiles, KeyValueUnquotesAndSkipsLookalikes) {
  const char* osRelease =
      "NAME_EXTRA=x\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "VERSION_ID='12'\n"
      "ID=debian\n"
      "NAME=\"A \\\"quoted\\\" name\"\n";
  EXPECT_EQ(keyValue(osRelease, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(keyValue(osRelease, "VERSION_ID"), "12");
  EXPECT_EQ(keyValue(osRelease, "ID"), "debian");
  EXPECT_EQ(keyValue(osRelease, "NAME"), "A \"quoted\" name");
  EXPECT_EQ(keyValue(osRelease, "VERSION"), std::nullopt);
}

TEST(KernelFiles, ColonValueTakesTheFirstMatchTrimmed) {
  const char* cpuinfo =
      "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7\ncpu MHz\t\t: 2400.000\n\n"
      "processor\t: 1\nmodel name\t: second\n";
  EXPECT_EQ(colonValue(cpuinfo, "model name"), "Intel(R) Core(TM) i7");
  EXPECT_EQ(colonValue(cpuinfo, "cpu MHz"), "2400.000");
  EXPECT_EQ(colonValue(cpuinfo, "model"), std::nullopt);
}

}  // namespace
}  // namespace tarvo
