#include "plain_text.h"

#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace vornik {
namespace {

using namespace std::string_literals;

TEST(PlainText, EscapesEveryControlAndEveryIllFormedByte) {
  struct Case {
    const char* what;
    std::string text;
    std::string plain;
  };
  // Overlong forms, surrogates and code points above U+10FFFF count as ill-formed, so each of
  // their bytes is escaped alone; a tab is escaped too, unlike CR and LF.
  const Case cases[] = {
      {"plain text stays", "cannot reach https://vpn.example:443", "cannot reach https://vpn.example:443"},
      {"CR and LF become blanks", "a\r\nb", "a  b"},
      {"ESC of a terminal's clear and title", "1:1\x1b[2J\x1b]0;owned\x07", "1:1\\x1b[2J\\x1b]0;owned\\x07"},
      {"NUL", "5\0RED"s, "5\\x00RED"},
      {"tab and the other C0 controls", "\t\x01\x1f", "\\x09\\x01\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 controls as characters", "\u0085x\u009b\u0080", "\\u0085x\\u009b\\u0080"},
      {"letters next to the C1 block stay", "\u00a0\u00e9\u00ff", "\u00a0\u00e9\u00ff"},
      {"other scripts stay", "Büro – 東京 😀", "Büro – 東京 😀"},
      {"a stray continuation byte", "a\x80z", "a\\x80z"},
      {"a cut sequence before ASCII", "\xe2\x82.", "\\xe2\\x82."},
      {"bytes that never start UTF-8", "\xff\xfe", "\\xff\\xfe"},
      {"an overlong NUL", "\xc0\x80", "\\xc0\\x80"},
      {"a surrogate's bytes", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_text(c.text), c.plain) << c.what;
}

TEST(PlainText, AQuoteCutAtAHundredCharactersLeavesNoHalfOfACharacter) {
  // The quote counts characters, the escaping comes after it: a cut never falls inside a UTF-8
  // sequence, and the escapes of what is kept are whole.
  struct Case {
    const char* what;
    std::string text;
    std::string plain;
  };
  const std::string ninety_nine(99, 'a');
  // Ninety-nine letters plus one character make the hundred kept before "...": ESC survives as
  // \x1b while "[2J" is cut, and the two bytes of the cut sequence count as one character here, so
  // both are kept.
  const Case cases[] = {
      {"a two-byte letter at the cut", ninety_nine + "é" + "é", ninety_nine + "é..."},
      {"a C1 control at the cut", ninety_nine + "\u0085" + "\u0085", ninety_nine + "\\u0085..."},
      {"ESC at the cut", ninety_nine + "\x1b[2J", ninety_nine + "\\x1b..."},
      {"an ill-formed piece at the cut", ninety_nine + "\xe2\x82" + "zz", ninety_nine + "\\xe2\\x82..."},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_text(quoted_text(c.text)), c.plain) << c.what;
}

}  // namespace
}  // namespace vornik
