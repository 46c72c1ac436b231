#include "utf8_lossy.h"

#include <gtest/gtest.h>

namespace vornik {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

std::string r(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kReplacement;
  return text;
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequence) {
  const LossyCase cases[] = {
      {"ascii", "plain {\"a\":1}", "plain {\"a\":1}"},
      {"empty", "", ""},
      {"two three and four byte forms", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"lone continuation byte", "a\x80" "b", "a" + r(1) + "b"},
      {"two continuation bytes are two faults", "\x80\xBF", r(2)},
      {"truncated three-byte form is one fault", "\xE2\x82" "x", r(1) + "x"},
      {"truncated at the end", "ok\xF0\x9F\x98", "ok" + r(1)},
      {"overlong two-byte form", "\xC0\xAF", r(2)},
      {"overlong three-byte form", "\xE0\x80\xAF", r(3)},
      {"surrogate", "\xED\xA0\x80", r(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r(4)},
      {"invalid lead bytes", "\xF5\xFF", r(2)},
      {"latin-1 text", "caf\xE9", "caf" + r(1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.name;
    EXPECT_EQ(is_utf8(c.input), c.input == c.expected) << c.name;
    EXPECT_TRUE(is_utf8(utf8_lossy(c.input))) << c.name;
  }
}

// A body may carry a token: the text is built in one buffer of its final size, never regrown, so
// no copy is left behind in freed memory even when every byte becomes three.
TEST(Utf8Lossy, BuildsTheTextInOneBufferOfItsFinalSize) {
  const std::string input(1000, '\x80');
  const std::string text = utf8_lossy(input);
  EXPECT_EQ(text, r(1000));
  EXPECT_EQ(text.capacity(), text.size());
}

}  // namespace
}  // namespace vornik
