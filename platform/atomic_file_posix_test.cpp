#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "testing/test_support.h"

namespace tarvo {
namespace {

mode_t modeOf(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 0777;
}

// A file that holds a credential is the owner's alone from its first byte, whatever the umask
// and whatever file it replaces.
TEST(AtomicFilePosix, OwnerOnlyFilesAreNeverReadableByOthers) {
  TempFolder dir;
  const mode_t before = ::umask(0);
  auto target = dir.path() / "secret.json";
  EXPECT_TRUE(writeFileAtomic(target, "open"));
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_TRUE(writeFileAtomic(target, "token", FileAccess::ownerOnly));
  EXPECT_EQ(modeOf(target), 0600u);
  ::umask(before);
}

}  // namespace
}  // namespace tarvo
