#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

TEST(Utf8, DecodesValidSequencesAndRejectsEveryInvalidForm) {
  struct Case {
    std::string bytes;
    size_t length;
    char32_t codePoint;
  };
  for (const auto& [bytes, length, codePoint] : {
           Case{std::string("\0", 1), 1, 0},
           Case{"\x7f", 1, 0x7F},
           Case{"\xc2\x80", 2, 0x80},  // smallest two-byte value
           Case{"\xdf\xbf", 2, 0x7FF},
           Case{"\xe0\xa0\x80", 3, 0x800},   // smallest three-byte value
           Case{"\xed\x9f\xbf", 3, 0xD7FF},  // just below the surrogates
           Case{"\xee\x80\x80", 3, 0xE000},  // just above them
           Case{"\xe2\x80\xa8", 3, 0x2028},
           Case{"\xf0\x90\x80\x80", 4, 0x10000},   // smallest four-byte value
           Case{"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},  // largest code point
           Case{"\xc3\xa9tail", 2, 0xE9},          // only the first sequence counts
           Case{"\x80", 0, 0},                     // continuation byte without a lead
           Case{"\xbf\xbf", 0, 0},
           Case{"\xf8\x88\x80\x80\x80", 0, 0},  // five-byte lead
           Case{"\xff", 0, 0},
           Case{"\xc0\xaf", 0, 0},          // overlong '/'
           Case{"\xc1\xbf", 0, 0},          // overlong 0x7F
           Case{"\xe0\x9f\xbf", 0, 0},      // overlong 0x7FF
           Case{"\xf0\x8f\xbf\xbf", 0, 0},  // overlong 0xFFFF
           Case{"\xed\xa0\x80", 0, 0},      // first surrogate
           Case{"\xed\xbf\xbf", 0, 0},      // last surrogate
           Case{"\xf4\x90\x80\x80", 0, 0},  // above U+10FFFF
           Case{"\xe2\x82", 0, 0},          // cut at the end of the text
           Case{"\xf0\x9f\x98", 0, 0},
           Case{"\xe2(\xa8", 0, 0},  // a non-continuation byte inside
           Case{"\xf0\x9f\x98\x41", 0, 0},
       }) {
    Utf8Sequence got = decodeUtf8(bytes, 0);
    EXPECT_EQ(got.length, length) << testing::PrintToString(bytes);
    EXPECT_EQ(got.codePoint, codePoint) << testing::PrintToString(bytes);
  }
}

TEST(Utf8, DecodesAtAnOffsetWithoutReadingPastTheEnd) {
  // The cut sequence ends the view, so the decoder must stop at its size, not at a NUL.
  std::string buffer = std::string("a\xe2\x82\xac", 4);
  EXPECT_EQ(decodeUtf8(buffer, 1).codePoint, U'\u20AC');
  EXPECT_EQ(decodeUtf8(std::string_view(buffer).substr(0, 3), 1).length, 0u);
}

}  // namespace
}  // namespace tarvo
