/*
 * Checks the formatting, cutting, repairing and trimming helpers on short literal texts, including
 * multi-byte and invalid UTF-8.
 */
#include "base/text_format.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(TextFormat, PrintfSemantics) {
  EXPECT_EQ(format("%.1f fps, %.2f ms", 59.94, 0.4), "59.9 fps, 0.40 ms");
  EXPECT_EQ(format("%d Hz", 59), "59 Hz");
  EXPECT_EQ(format("%s", ""), "");
}

TEST(TextFormat, Utf8PrefixNeverCutsASequence) {
  std::string degrees = "\u00B0";  // two bytes
  std::string text;
  for (int i = 0; i < 300; ++i) text += degrees;
  std::string cut = utf8Prefix(text, 200);
  // 200 characters of two bytes each; a limit counted in bytes would give 200.
  EXPECT_EQ(cut.size(), 400u);
  EXPECT_EQ(utf8Prefix("abc", 200), "abc");
  EXPECT_EQ(utf8Prefix("a\u00B0b", 2), "a\u00B0");
}

TEST(TextFormat, Utf8SanitizeAndTrim) {
  EXPECT_EQ(utf8Sanitize("ok\xff\u00B0"), "ok\uFFFD\u00B0");
  // The cut lead byte and the continuation byte left behind are each replaced separately.
  EXPECT_EQ(utf8Sanitize("\xe2\x82"), "\uFFFD\uFFFD");
  EXPECT_EQ(trimSpace("  {\"a\":1}\r\n"), "{\"a\":1}");
  EXPECT_EQ(trimSpace(" \t\n"), "");
}

}  // namespace
}  // namespace tarvo
