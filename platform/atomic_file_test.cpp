/*
 * Exercises folder creation, atomic replacement and the stale sweep against real folders under the
 * system's temporary directory. The first two tests delete their folder before starting as well as
 * at the end, so remains of an aborted run cannot change the outcome. The last one relies on its
 * folder not existing.
 */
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
  // The second text is longer and goes over an existing target, so this covers replacement as well
  // as first creation.
  ASSERT_TRUE(writeFileAtomic(target, "second, longer"));
  {
    // Closed before the folder is removed: Windows cannot delete an open file.
    std::ifstream in(target, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "second, longer");
  }
  // One entry means the target alone: a temporary file left by either write would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
  std::filesystem::remove_all(dir);
}

TEST(AtomicFile, StaleTemporariesOfTheSameNamingAreRemoved) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / "tarvo-atomic-stale-test";
  fs::remove_all(dir);
  ASSERT_TRUE(createDirectories(dir));
  // Five minutes lies well beyond the one-minute limit passed to the sweep, while files that are
  // not aged keep the time of their creation just now.
  auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  struct Case {
    std::string name;
    bool aged;
    bool removed;
  };
  const std::vector<Case> cases{
      {"deep-scan-abc.json.tmp-0a1b2c3d4e5f", true, true},
      {"deep-scan-abc.json.tmp-4242", true, true},            // the process-id form
      {"deep-scan-new.json.tmp-0a1b2c3d4e5f", false, false},  // a save may be writing it
      {"deep-scan-abc.json", true, false},                    // a report
      {"notes.json.tmp-0a1b2c3d4e5f", true, false},           // another program's naming
      {"deep-scan-abc.json.tmp-", true, false},
  };
  for (const auto& c : cases) {
    // The unnamed stream closes at the end of this statement, so its write is finished before the
    // time is set back; a later flush would make the file young again.
    std::ofstream(dir / c.name) << "x";
    if (c.aged) fs::last_write_time(dir / c.name, old);
  }
  removeStaleTemporaries(dir, "deep-scan-", std::chrono::minutes(1));
  // Both outcomes are checked for each case, so a sweep that deletes too much fails just like one
  // that deletes too little.
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  fs::remove_all(dir);
}

// writeFileAtomic does not create parent folders; the temporary file cannot be opened there, and
// the caller gets that error with a message.
TEST(AtomicFile, MissingFolderIsAnError) {
  auto target = std::filesystem::temp_directory_path() / "tarvo-no-such-dir" / "x" / "r.json";
  auto result = writeFileAtomic(target, "data");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message.empty());
}

}  // namespace
}  // namespace tarvo
