// The inventory collectors, answered by the PowerShell stand-in with output in the form
// Windows PowerShell 5.1 prints.
#include <gtest/gtest.h>

#include "probes/windows/collectors.h"
#include "probes/windows/powershell.h"
#include "testing/test_support.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// No fixture is added here, so the answer comes from the shared set, and the values expected below
// have to follow any change to that fixture.
TEST(CollectSystem, DecodesTheInventoryAsPrinted) {
  FakePowerShell ps(/*shared=*/true);
  json system = collectSystem();
  // A failed query returns an object holding nothing but "error"; stopping here keeps that cause
  // from being buried under mismatches.
  ASSERT_FALSE(system.contains("error")) << system.dump();
  // The 22 keys of the query, then the machine and whether it is a virtual one.
  EXPECT_EQ(system.size(), 24u);
  EXPECT_EQ(system["machine"], "LENOVO 20XWCTO1WW");
  // The identity "LENOVO 20XWCTO1WW" names no hypervisor, so nameVirtualMachine answers "No" and
  // says the raised flag beside it.
  EXPECT_EQ(system["virtualMachine"], "No (hypervisor present)");
  EXPECT_FALSE(system.contains("hypervisorPresent"));
  EXPECT_EQ(system["hostname"], "LAPTOP-7QK2M");
  EXPECT_EQ(system["cores"], 4.0);
  // The comparison above would also hold for an integer 4, since nlohmann::json compares numbers
  // by value across its number types. Only the type check shows the conversion.
  EXPECT_TRUE(system["cores"].is_number_float()) << "dictionary numbers are doubles";
  EXPECT_EQ(system["ramGb"], 15.7);
  // Indexing a missing key of a non-const json adds it as null, so null and absent look alike
  // here. The key count has to be taken before any indexing, as it is above, to show that the
  // property arrived.
  EXPECT_TRUE(system["socket"].is_null()) << "a null property stays, as null";
  EXPECT_EQ(system["uptime"], "/Date(1765785600000)/") << "the date form is kept as it came";
  EXPECT_EQ(
      system["gpus"],
      json::array({"Intel(R) Iris(R) Xe Graphics | driver 31.0.101.4502 | 1920x1200 @ 60Hz"}));
  EXPECT_EQ(system["monitors"], json::array({"LEN LP140WU1"}));
  EXPECT_EQ(system["battery"], "5B10W13975 | 80% | status 1");
}

// The hypervisor flag with the identity that Win32_ComputerSystem gives, as 5.1 prints them.
TEST(CollectSystem, VirtualMachineFromTheIdentityAndTheFlag) {
  struct Case {
    std::string body;
    json want;  // "virtualMachine", or absent (null) when the dictionary has none
  };
  // An identity that names a hypervisor decides alone. "Dell Inc. OptiPlex 7090" names none, so
  // its false flag gives a plain "No". The last case has an empty identity and a null flag, which
  // leaves nothing to judge by and gives null.
  const Case cases[] = {
      {R"({"machine":"Microsoft Corporation Virtual Machine","hypervisorPresent":true})",
       "Hyper-V"},
      {R"({"machine":"VMware, Inc. VMware20,1","hypervisorPresent":true})", "VMware"},
      {R"({"machine":"innotek GmbH VirtualBox","hypervisorPresent":true})", "VirtualBox"},
      {R"({"machine":"Dell Inc. OptiPlex 7090","hypervisorPresent":false})", "No"},
      {R"({"machine":"","hypervisorPresent":null})", nullptr},
  };
  for (const auto& c : cases) {
    FakePowerShell ps;
    ps.addFixture("inventory.txt", standInFixture("} | ConvertTo-Json -Depth 8 -Compress", c.body));
    json system = collectSystem();
    EXPECT_EQ(system["virtualMachine"], c.want) << c.body;
    EXPECT_FALSE(system.contains("hypervisorPresent")) << c.body;
  }
}

// White space left at the end of the inventory script would stand between the "}" and the appended
// pipe, and the fixture would not match.
TEST(CollectSystem, SendsTheTrimmedQueryWithTheConversionAppended) {
  FakePowerShell ps;
  // Only the exact joint "}" + " | ConvertTo-Json ..." at the end answers.
  ps.addFixture("inventory.txt", standInFixture("} | ConvertTo-Json -Depth 8 -Compress",
                                                R"({"os":"Windows \u003c11\u003e"})"));
  json system = collectSystem();
  EXPECT_EQ(system, json({{"os", "Windows <11>"}}));
}

TEST(CollectSystem, AnyFailureLeavesOnlyTheError) {
  FakePowerShell ps;
  ScopedQueryLimit shortened(4s);  // room for a slow start of the stand-in under wine
  struct Case {
    std::string body;
    int exit;
    double sleep;
    std::string error;  // the message, or its beginning when it ends in "..."
  };
  for (const auto& c : {
           // The sleep of 10 s outlasts the 4 s limit set above, so this case ends in the time-out
           // and its valid JSON never counts.
           Case{R"({"os":"late"})", 0, 10, "powershell.exe timed out"},
           Case{"", 0, 0, "empty PowerShell output"},
           Case{"", 1, 0, "exit status 1"},
           Case{R"({"hostname":"half")", 0, 0, "PowerShell JSON: ..."},
           Case{R"(["not","a","dictionary"])", 0, 0, "PowerShell JSON: ..."},
       }) {
    ps.addFixture("inventory.txt", standInFixture("Win32_BaseBoard", c.body, c.exit, c.sleep));
    json system = collectSystem();
    // One key means that neither decoded values nor "virtualMachine" accompany the error.
    ASSERT_EQ(system.size(), 1u) << system.dump();
    std::string error = system.value("error", "");
    // Decoding messages go on with the decoder's reason and the quoted output, so only the part
    // before the three dots is compared, here "PowerShell JSON: ".
    if (c.error.ends_with("..."))
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 3))) << error;
    else
      EXPECT_EQ(error, c.error);
  }
}

// A failure returns a default DisplayInfo, whose colour depth is 24, while a successful query
// starts from zeros. In the last case the wrongly typed width discards the whole record, including
// the height of 1080 and the monitor that could be decoded.
TEST(CollectDisplayInfo, SplitsTheMonitorsAndFallsBackOnFailure) {
  FakePowerShell ps;
  struct Case {
    std::string body;
    int exit;
    DisplayInfo want;
  };
  // The text " | Generic PnP Monitor |  | " splits into four pieces at its three bars; three are
  // blank after trimming and are dropped.
  for (const auto& c : {
           Case{R"({"width":2560,"height":1440,"refreshHz":143.9,"colorDepth":32,)"
                R"("monitors":"DELL U2720Q | LG HDR 4K"})",
                0,
                {2560, 1440, 143.9, 32, {"DELL U2720Q", "LG HDR 4K"}}},
           Case{R"({"width":1920,"height":1080,"refreshHz":60,"colorDepth":24,)"
                R"("monitors":" | Generic PnP Monitor |  | "})",
                0,
                {1920, 1080, 60, 24, {"Generic PnP Monitor"}}},
           // Printed but empty: zeros, not the failure defaults.
           Case{R"({"width":null,"monitors":""})", 0, {0, 0, 0, 0, {}}},
           Case{"", 1, {0, 0, 0, 24, {}}},
           Case{R"({"width":"wide","height":1080,"monitors":"A"})", 0, {0, 0, 0, 24, {}}},
       }) {
    ps.addFixture("display.txt", standInFixture("CurrentBitsPerPixel", c.body, c.exit));
    EXPECT_EQ(collectDisplayInfo(), c.want) << c.body;
  }
}

TEST(CollectAudioInfo, DevicesThenEndpointsOrNothing) {
  FakePowerShell ps;
  using List = std::vector<std::string>;
  struct Case {
    std::string body;
    int exit;
    List want;
  };
  for (
      const auto& c : {
          // The raw string needs a delimiter of its own, because the text contains a closing
          // parenthesis followed by a quote, which would end a plain one.
          Case{
              R"j(["High Definition Audio Device [OK]","Speakers (High Definition Audio Device)"])j",
              0,
              {"High Definition Audio Device [OK]", "Speakers (High Definition Audio Device)"}},
          Case{"[]", 0, {}},
          Case{"", 0, {}},
          Case{"", 1, {}},
      }) {
    ps.addFixture("audio.txt", standInFixture("AudioEndpoint", c.body, c.exit));
    EXPECT_EQ(collectAudioInfo(), c.want) << c.body;
  }
}

TEST(CollectNetAdapters, OneAdapterArrivesAsABareObject) {
  FakePowerShell ps;
  const std::string wifi =
      R"({"name":"Wi-Fi","desc":"Intel(R) Wi-Fi 6 AX201","state":"Up","speed":"866.7 Mbps",)"
      R"("mac":"3C-A0-67-12-34-56","type":"Native 802.11"})";
  // The padding has to be trimmed before the first character is examined; otherwise the leading
  // line break would hide the "{" and the object would not be wrapped into a list.
  ps.addFixture("net.txt", standInFixture("MacAddress", "\r\n  " + wifi + "\r\n"));
  auto adapters = collectNetAdapters();
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0], (NetAdapter{"Wi-Fi", "Intel(R) Wi-Fi 6 AX201", "Up", "866.7 Mbps",
                                     "3C-A0-67-12-34-56", "Native 802.11"}));

  ps.addFixture("net.txt",
                standInFixture("MacAddress",
                               "[" + wifi + R"(,{"name":"VPN \u0026 Co","state":"Disabled"}])"));
  adapters = collectNetAdapters();
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[1].name, "VPN & Co");
  EXPECT_EQ(adapters[1].speed, "");

  // No adapter at all prints nothing.
  ps.addFixture("net.txt", standInFixture("MacAddress", ""));
  // Empty output is an error to psJSONArray, but the collector ignores it and returns the list it
  // started with, which is empty.
  EXPECT_TRUE(collectNetAdapters().empty());
}

}  // namespace
}  // namespace tarvo
