#pragma once

// Test helpers of the Linux collectors' tests: small fixture trees and the tool stand-ins of
// testing/linux_tools.

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/test_support.h"

namespace tarvo {

using Files = std::map<std::string, std::string>;

inline void writeFiles(const std::filesystem::path& root, const Files& files) {
  for (const auto& [rel, text] : files) {
    auto path = root / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
}

// Puts the tool stand-ins (or, with `withTools` false, an empty folder: no tool at all) alone
// on PATH and points them at `machine`'s tree. Destruction puts both settings back.
class ToolsFor {
 public:
  explicit ToolsFor(const std::filesystem::path& machine, bool withTools = true)
      : oldPath_(environmentVariable("PATH")),
        oldFixture_(environmentVariable("TARVO_LINUX_FIXTURE")) {
    // The stand-ins are shell scripts: /bin stays reachable for sh and cat.
    std::string path =
        withTools ? linuxToolStandIns().string() + ":/usr/bin:/bin" : empty_.path().string();
    EXPECT_TRUE(setEnvironmentVariable("PATH", path));
    EXPECT_TRUE(setEnvironmentVariable("TARVO_LINUX_FIXTURE", machine.string()));
  }
  ~ToolsFor() {
    (void)setEnvironmentVariable("PATH", oldPath_);
    (void)setEnvironmentVariable("TARVO_LINUX_FIXTURE", oldFixture_);
  }

 private:
  TempFolder empty_;
  std::optional<std::string> oldPath_, oldFixture_;
};

}  // namespace tarvo
