#include "base/version.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tarvo {
namespace {

// The version must read as x.y.z, optionally followed by "+" and a build part of letters,
// digits, dots and hyphens: package tools and the report's readers take it apart that way.
TEST(BuildVersion, IsNumbersThenAnOptionalBuildPart) {
  const std::string v(buildVersion());
  size_t i = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      ASSERT_LT(i, v.size()) << v;
      ASSERT_EQ(v[i], '.') << v;
      ++i;
    }
    const size_t start = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    ASSERT_GT(i, start) << v;
  }
  if (i == v.size()) return;
  ASSERT_EQ(v[i], '+') << v;
  const std::string build = v.substr(i + 1);
  ASSERT_FALSE(build.empty()) << v;
  for (char c : build)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') << v;
}

}  // namespace
}  // namespace tarvo
