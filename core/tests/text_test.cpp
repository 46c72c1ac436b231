#include "text.h"

#include <gtest/gtest.h>

namespace vornik {
namespace {

TEST(TrimUnicodeSpace, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"\t a b \n", "a b"},
      {"\u00A0x\u00A0", "x"},                 // no-break space
      {"\u3000\u2003name\u2028\u0085", "name"},  // ideographic, em space, line separator, NEL
      {"\u200Bx", "\u200Bx"},                 // zero-width space is not white space
      {"\xFF x \xFE", "\xFF x \xFE"},         // ill-formed bytes are kept, and stop the trim
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
}

TEST(AsciiCase, FoldsOnlyTheLettersAToZ) {
  EXPECT_EQ(ascii_lower("HeLLo-ÄÖ"), "hello-ÄÖ");
  EXPECT_TRUE(equal_ignoring_ascii_case("HTTPS://Host", "https://host"));
  EXPECT_FALSE(equal_ignoring_ascii_case("Ä", "ä"));
  EXPECT_FALSE(equal_ignoring_ascii_case("ab", "abc"));
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));  // neighbours of A and a are not letters
}

TEST(UnicodeLower, AppliesTheFullMappingWithoutALanguage) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  const Case cases[] = {
      {"Büro ÄÖÜ", "büro äöü"},
      {"\u0130", "i\u0307"},           // capital I with dot: two characters in lower case
      {"ΟΔΟΣ", "οδος"},                // final sigma at the end of a word
      {"ΣΑ", "σα"},
      {"KELVIN \u212A", "kelvin k"},   // the Kelvin sign is a capital K
      {"\xFFZ", "\xFFz"},              // ill-formed bytes pass through
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
}

TEST(CountChars, CountsScalarValuesNotBytes) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("äöü"), 3u);
  EXPECT_EQ(count_chars("😀x"), 2u);
  EXPECT_EQ(first_chars("äöü", 2), "äö");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("😀😀", 1), "😀");
}

TEST(QuotedText, KeepsAHundredCharactersAndMarksTheCut) {
  const std::string hundred_a(100, 'a');
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\u20AC";  // three bytes each
  const struct Case {
    std::string what;
    std::string text;
    std::string quoted;
  } cases[] = {
      {"empty", "", ""},
      {"short", "203.0.113.5:1", "203.0.113.5:1"},
      {"exactly 100 characters", hundred_a, hundred_a},
      {"101 characters", hundred_a + "b", hundred_a + "..."},
      {"a megabyte", std::string(1'048'576, 'k'), std::string(100, 'k') + "..."},
      {"100 three-byte characters stay whole", euros, euros},
      {"a cut after 100 characters, not 100 bytes", euros + "x", euros + "..."},
      {"a four-byte character across the 100th byte", std::string(99, 'a') + "\U0001F600" + "tail",
       std::string(99, 'a') + "\U0001F600" + "..."},
      {"a byte that is not UTF-8 counts as one character", std::string(99, 'a') + "\xFF" + "zz",
       std::string(99, 'a') + "\xFF" + "..."},
      {"a NUL is a character like any other", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted_text(c.text), c.quoted) << c.what;
    EXPECT_LE(count_chars(quoted_text(c.text)), 103u) << c.what;
  }
}

TEST(ContainsUnicodeSpace, FindsWhiteSpaceAnywhere) {
  EXPECT_TRUE(contains_unicode_space("a\u00A0b"));
  EXPECT_TRUE(contains_unicode_space("a b"));
  EXPECT_FALSE(contains_unicode_space("a-b.c"));
}

}  // namespace
}  // namespace vornik
