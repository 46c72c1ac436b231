/*
 * Checks that `page_language` turns `LC_ALL`, `LC_MESSAGES` and `LANG` into a page language tag.
 * The first non-empty one wins, and C, POSIX or nothing falls back to en-US.
 */
#include "window/page_language.h"

#include <gtest/gtest.h>

namespace vornik {
namespace {

struct LocaleCase {
  std::string_view lc_all;
  std::string_view lc_messages;
  std::string_view lang;
  std::string_view tag;
};

// The encoding and any @modifier are dropped and "_" becomes "-". An explicit C in `LC_MESSAGES`
// still outranks `LANG`.
TEST(PageLanguage, TheMessagesLocaleInTheCLibrarysOrder) {
  const LocaleCase cases[] = {
      {"", "", "id_ID.UTF-8", "id-ID"},
      {"", "id_ID.UTF-8", "en_US.UTF-8", "id-ID"},       // LC_MESSAGES before LANG
      {"en_GB.UTF-8", "id_ID.UTF-8", "id_ID", "en-GB"},  // LC_ALL before both
      {"", "", "id_ID@latin", "id-ID"},
      {"", "", "id", "id"},
      {"", "", "", "en-US"},
      {"", "C", "id_ID.UTF-8", "en-US"},                 // an explicit C is no language
      {"POSIX", "", "", "en-US"},
      {"", "", "C.UTF-8", "en-US"},
  };
  for (const LocaleCase& c : cases) {
    EXPECT_EQ(page_language(c.lc_all, c.lc_messages, c.lang), c.tag)
        << "LC_ALL=" << c.lc_all << " LC_MESSAGES=" << c.lc_messages << " LANG=" << c.lang;
  }
}

}  // namespace
}  // namespace vornik
