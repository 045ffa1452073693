// The adapter query, answered by the PowerShell stand-in with output in the form Windows
// PowerShell 5.1 prints.
#include <gtest/gtest.h>

#include "probes/windows/collectors.h"
#include "testing/test_support.h"

namespace tarvo {
namespace {

// Builds an expected record with the two native fields at 0 and empty, since the adapter query
// does not fill them. Three texts stand side by side, so swapped arguments would still compile.
GPUInfo adapter(std::string name, std::string vendor, std::string driver, double memoryMB,
                std::string resolution, double refreshHz) {
  return GPUInfo{.name = std::move(name),
                 .vendor = std::move(vendor),
                 .driver = std::move(driver),
                 .memoryMB = memoryMB,
                 .resolution = std::move(resolution),
                 .refreshHz = refreshHz,
                 .nativeScore = 0,
                 .nativeNote = ""};
}

// Unlike the sensor snapshot, an adapter record is kept in part: a refresh rate given as the text
// "60" becomes 0, while the name and driver stand. Keys that are absent keep their defaults.
// Output cut off in the middle is no JSON at all, so even the name that had already been printed
// is lost.
TEST(CollectGPU, FillsWhatTheQueryGaveAndNeverFails) {
  FakePowerShell ps;
  struct Case {
    const char* what;
    std::string body;
    int exit;
    GPUInfo want;
  };
  for (const auto& c : std::vector<Case>{
           // 5.1 prints a whole double without ".0".
           {"one adapter",
            R"({"name":"AMD Radeon(TM) Graphics","vendor":"Advanced Micro Devices, Inc.",)"
            R"("driver":"31.0.21912.14","memoryMb":512,"resolution":"1920x1080","refreshHz":60})",
            0,
            adapter("AMD Radeon(TM) Graphics", "Advanced Micro Devices, Inc.", "31.0.21912.14", 512,
                    "1920x1080", 60)},
           // No video controller at all: the interpolated texts are empty, the refresh null.
           {"no adapter",
            R"({"name":"","vendor":"","driver":"","memoryMb":0,"resolution":"x","refreshHz":null})",
            0, adapter("", "", "", 0, "x", 0)},
           {"a wrongly typed value keeps the rest",
            R"({"name":"NVIDIA GeForce GTX 1650","driver":"31.0.15.3623","refreshHz":"60"})", 0,
            adapter("NVIDIA GeForce GTX 1650", "", "31.0.15.3623", 0, "", 0)},
           {"failed query", "", 1, {}},
           {"cut-off output", R"({"name":"NVIDIA GeForce GTX 1650","driv)", 0, {}},
       }) {
    // The header names the script text to match and the exit code, and the line of dashes
    // separates it from the body, which is printed as the query's output.
    ps.addFixture("gpu.txt", "match: AdapterCompatibility\nexit: " + std::to_string(c.exit) +
                                 "\n---\n" + c.body);
    // Whole records are compared, so a field filled by mistake fails as well as a missing one.
    EXPECT_EQ(collectGPU(), c.want) << c.what;
  }
}

}  // namespace
}  // namespace tarvo
