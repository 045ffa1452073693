#include "platform/atomic_file.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(AtomicFile, ReplacesTheTargetWholeAndLeavesNothingElse) {
  auto dir = std::filesystem::temp_directory_path() / "tarvo-atomic-file-test";
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(createDirectories(dir / "a" / "b"));
  ASSERT_TRUE(createDirectories(dir / "a" / "b")) << "an existing folder is fine";
  auto target = dir / "a" / "b" / "report.json";
  ASSERT_TRUE(writeFileAtomic(target, "first"));
  ASSERT_TRUE(writeFileAtomic(target, "second, longer"));
  {
    // Closed before the folder is removed: Windows cannot delete an open file.
    std::ifstream in(target, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "second, longer");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
  std::filesystem::remove_all(dir);
}

TEST(AtomicFile, MissingFolderIsAnError) {
  auto target = std::filesystem::temp_directory_path() / "tarvo-no-such-dir" / "x" / "r.json";
  auto result = writeFileAtomic(target, "data");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message.empty());
}

}  // namespace
}  // namespace tarvo
