/*
 * Exercises scratch files against the real file system, each test in its own directory, plus a
 * plausibility check of memory and processor counts. The name source passed to create is replaced
 * by fixed names where a collision must happen on demand. Directory listings and the untouched
 * content of a foreign file then show that nothing was overwritten or left over.
 */
#include "platform/scratch_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/memory_info.h"
#include "platform/processor_count.h"
#include "platform/system_info.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// A fresh, empty directory per test, removed afterwards.
class ScratchFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part keeps test processes running at the same time out of each other's
    // directories.
    dir_ = tempDir() / ("tarvo-scratch-test-" + randomNamePart());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw for file system errors, so a failed cleanup does not
    // fail the test.
    fs::remove_all(dir_, ec);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir_;
};

// The returned span points into the string, so it must be used before the string goes; a temporary
// lives until the end of the full expression, which covers the writeAt calls here.
std::span<const std::byte> bytesOf(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

TEST_F(ScratchFileTest, PositionedWritesReadBackAndEndOfFileIsAShortRead) {
  auto file = ScratchFile::create(dir_, "tarvo-deep-scan-", ".bin");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->path().parent_path(), dir_);
  EXPECT_TRUE(file->path().filename().string().starts_with("tarvo-deep-scan-"));

  ASSERT_TRUE(file->setLength(8192));
  // The four bytes fill 8188 to 8191, exactly up to the length set above, so the file does not
  // grow.
  ASSERT_TRUE(file->writeAt(bytesOf("tail"), 8188));
  ASSERT_TRUE(file->writeAt(bytesOf("head"), 4096));
  ASSERT_TRUE(file->flush());

  // The filler differs from zero, so the zero bytes expected below must have come from the file.
  std::vector<std::byte> buf(16, std::byte{0x55});
  // The range 4094 to 4109 lies wholly inside the 8192 bytes, hence a full read of 16.
  auto n = file->readAt(buf, 4094);  // two zero bytes of the extended length, then "head"
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 16u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 6), std::string("\0\0head", 6));

  n = file->readAt(buf, 8188);  // runs into the end of the file
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 4), "tail");

  n = file->readAt(buf, 9000);  // wholly past the end
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

TEST_F(ScratchFileTest, NeverOpensATakenNameAndLeavesNothingBehind) {
  {
    std::ofstream taken(dir_ / "scratch-1.bin");
    taken << "someone else's data";
  }
  // "1" collides with the file made above and "2" is free, so create must ask exactly twice; a
  // third request would index past the end of the list.
  std::vector<std::string> parts{"1", "2"};
  size_t next = 0;
  {
    auto file = ScratchFile::create(dir_, "scratch-", ".bin", [&] { return parts[next++]; });
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(file->path().filename(), "scratch-2.bin");
    ASSERT_TRUE(file->writeAt(bytesOf("mine"), 0));
    // Closing before the listing below matters on Windows, where the file stays in the directory
    // until its last handle goes.
    file->close();
    file->close();  // a second close is harmless
    EXPECT_FALSE(file->isOpen());
  }
  // Only the other file remains, untouched.
  EXPECT_EQ(entries(), std::vector<std::string>{"scratch-1.bin"});
  std::ifstream taken(dir_ / "scratch-1.bin");
  std::string text;
  std::getline(taken, text);
  EXPECT_EQ(text, "someone else's data");
}

TEST_F(ScratchFileTest, GivesUpWhenEveryNameIsTaken) {
  { std::ofstream(dir_ / "scratch-x.bin") << "x"; }
  // The source returns the same name each time, so every attempt collides and the loop runs to its
  // limit.
  auto file = ScratchFile::create(dir_, "scratch-", ".bin", [] { return std::string("x"); });
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().message.find("no free name"), std::string::npos) << file.error().message;
}

TEST_F(ScratchFileTest, CreateInAMissingDirectoryFails) {
  auto file = ScratchFile::create(dir_ / "missing", "scratch-", ".bin");
  ASSERT_FALSE(file);
  // The error text must carry the path, which is where the word comes from.
  EXPECT_NE(file.error().message.find("missing"), std::string::npos) << file.error().message;
}

TEST(MachineFacts, MemoryAndProcessorCountsArePlausible) {
  auto available = availableMemoryMB();
  auto total = totalMemoryMB();
  ASSERT_TRUE(available) << available.error().message;
  ASSERT_TRUE(total) << total.error().message;
  EXPECT_GT(*available, 0);
  EXPECT_GE(*total, 16);
  // Both figures come from separate calls but must be in the same unit for this to hold.
  EXPECT_LE(*available, *total);
  EXPECT_GE(logicalProcessorCount(), 1);
}

}  // namespace
}  // namespace tarvo
