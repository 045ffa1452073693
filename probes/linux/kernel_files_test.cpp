/*
 * Pins the text functions of kernel_files with strings held in memory, opening no files. Two tests
 * cover key lookup in the "KEY=value" and "Key: value" forms, and a table runs cleanText and
 * firmwareText on the same inputs to show where they differ.
 */
#include "probes/linux/kernel_files.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

TEST(KernelFiles, KeyValueUnquotesAndSkipsLookalikes) {
  // NAME_EXTRA stands before NAME, so a lookup that matched by prefix alone would return "x".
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
  // VERSION is only the beginning of VERSION_ID and must not match it.
  EXPECT_EQ(keyValue(osRelease, "VERSION"), std::nullopt);
}

TEST(KernelFiles, ColonValueTakesTheFirstMatchTrimmed) {
  const char* cpuinfo =
      "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7\ncpu MHz\t\t: 2400.000\n\n"
      "processor\t: 1\nmodel name\t: second\n";
  EXPECT_EQ(colonValue(cpuinfo, "model name"), "Intel(R) Core(TM) i7");
  EXPECT_EQ(colonValue(cpuinfo, "cpu MHz"), "2400.000");
  // The whole key has to match: "model" is not "model name".
  EXPECT_EQ(colonValue(cpuinfo, "model"), std::nullopt);
}

TEST(KernelFiles, TextsFitToShow) {
  using namespace std::string_literals;
  struct Case {
    std::string text, clean, firmware;
  };
  // The s suffix keeps the NUL bytes, where a plain literal would end at the first one. "\001c" is
  // byte 1 and then the letter c, as an octal escape takes at most three digits.
  const Case cases[] = {
      {"Raspberry Pi 5 Model B Rev 1.0\0"s, "Raspberry Pi 5 Model B Rev 1.0",
       "Raspberry Pi 5 Model B Rev 1.0"},
      {"MP32-AR1-00   ", "MP32-AR1-00", "MP32-AR1-00"},
      {"brcm,bcm2712\0brcm,bcm2711\0"s, "brcm,bcm2712", "brcm,bcm2712"},
      {"a\tb\001c", "a bc", "a bc"},
      {"To be filled by O.E.M.", "To be filled by O.E.M.", ""},
      {" Default string ", "Default string", ""},
      {"System Product Name", "System Product Name", ""},
      {"O.E.M.", "O.E.M.", ""},
      {"Not Specified", "Not Specified", ""},
      {"Default string product", "Default string product", "Default string product"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanText(c.text), c.clean) << c.text;
    EXPECT_EQ(firmwareText(c.text), c.firmware) << c.text;
  }
}

}  // namespace
}  // namespace tarvo
